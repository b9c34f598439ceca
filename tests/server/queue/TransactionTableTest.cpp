#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/queue/CActiveRequestTracker.h"
#include "server/queue/CTransactionTable.h"

namespace {

// The label is how the tests tell records apart, since Add overwrites m_Key.
CTransactionRecord Named(const std::string& label)
{
    CTransactionRecord record;
    record.m_ConnectionLabel = label;
    return record;
}

std::vector<std::string> Labels(const CTransactionRecordList& records)
{
    std::vector<std::string> labels;
    for (const CTransactionRecord& r : records)
        labels.push_back(r.m_ConnectionLabel);
    return labels;
}

// Table holding records "a", "b", "c", "d" under keys 1..4.
class TransactionTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* label : {"a", "b", "c", "d"}) {
            // A named local, not a temporary, because the key that Add assigns is read back from
            // it.
            CTransactionRecord record = Named(label);
            m_Table.Add(record);
            m_Keys.push_back(record.m_Key);
        }
    }
    CTransactionTable m_Table;
    std::vector<int> m_Keys;
};

TEST_F(TransactionTableTest, AddWritesTheKeyIntoTheCallersRecordAndKeepsTableOrder)
{
    EXPECT_EQ(m_Keys, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(m_Table.Count(), 4);
    CTransactionRecordList all;
    // Filled beforehand to show that a snapshot replaces the list's contents; appending would
    // leave "stale" at the front.
    all.push_back(Named("stale"));
    m_Table.SnapshotAll(all);
    EXPECT_EQ(Labels(all), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(all.front().m_Key, 1);
}

TEST_F(TransactionTableTest, SnapshotWhereCopiesOnlyTheMatchingRecordsInTableOrder)
{
    CTransactionRecordList some;
    some.push_back(Named("stale"));
    m_Table.SnapshotWhere([](const CTransactionRecord& r) { return r.m_ConnectionLabel != "b"; }, some);
    EXPECT_EQ(Labels(some), (std::vector<std::string>{"a", "c", "d"}));
    // The list still holds three records here, so it must be emptied even when nothing matches.
    m_Table.SnapshotWhere([](const CTransactionRecord&) { return false; }, some);
    EXPECT_TRUE(some.empty());
}

TEST_F(TransactionTableTest, SnapshotByKeysFollowsTableOrderAndTheArraysLength)
{
    struct Case {
        std::vector<int> keys;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {{4, 2}, {"b", "d"}},                  // table order, not key-array order
        {{77, 3, 88}, {"c"}},                  // keys gone from the table are skipped
        {{}, {}},                              // empty array, empty list
        {{2, 2}, {"b", "b"}},                  // a key twice: its record twice ...
        {{2, 2, 4}, {"b", "b", "d"}},
        {{1, 1}, {"a", "a"}},                  // ... and the walk stops once full
        {{3, 1, 1}, {"a", "a", "c"}},
    };
    for (const Case& c : cases) {
        CTransactionRecordList records;
        records.push_back(Named("stale"));
        // The result never holds more records than there are keys. For {3, 1, 1} the walk takes
        // "a" once for each 1, skips "b", then takes "c" for the 3, which makes three.
        m_Table.SnapshotByKeys(c.keys, records);
        EXPECT_EQ(Labels(records), c.labels) << ::testing::PrintToString(c.keys);
    }
}

TEST_F(TransactionTableTest, UpdateRemoveAndFindWorkByKeyAndReportMissingKeys)
{
    CTransactionRecord copy;
    ASSERT_TRUE(m_Table.Find(2, copy));
    EXPECT_EQ(copy.m_ConnectionLabel, "b");
    // This changes only the local copy; the table sees the new state through Update, which the
    // second Find confirms.
    copy.m_State = CTransactionRecord::StateSentToHost;
    EXPECT_TRUE(m_Table.Update(copy.m_Key, copy));
    CTransactionRecord again;
    ASSERT_TRUE(m_Table.Find(2, again));
    EXPECT_EQ(again.m_State, CTransactionRecord::StateSentToHost);

    // Update does not insert: with key 99 absent it returns false and the count stays at 4.
    EXPECT_FALSE(m_Table.Update(99, copy));
    EXPECT_FALSE(m_Table.Remove(99));
    EXPECT_FALSE(m_Table.Find(99, again));
    EXPECT_EQ(m_Table.Count(), 4);

    EXPECT_TRUE(m_Table.Remove(2));
    EXPECT_FALSE(m_Table.Remove(2));
    EXPECT_EQ(m_Table.Count(), 3);
    CTransactionRecordList all;
    m_Table.SnapshotAll(all);
    EXPECT_EQ(Labels(all), (std::vector<std::string>{"a", "c", "d"}));

    // PopHead both returns and removes the record at the front, so "c" and "d" are left.
    CTransactionRecord head;
    ASSERT_TRUE(m_Table.PopHead(head));
    EXPECT_EQ(head.m_ConnectionLabel, "a");
    EXPECT_EQ(m_Table.Count(), 2);
}

TEST_F(TransactionTableTest, ClearKeepsTheKeySequenceAndKeysWrapPast999999ToOne)
{
    m_Table.Clear();
    EXPECT_EQ(m_Table.Count(), 0);
    CTransactionRecordList all;
    m_Table.SnapshotAll(all);
    EXPECT_TRUE(all.empty());
    CTransactionRecord head;
    EXPECT_FALSE(m_Table.PopHead(head));

    CTransactionRecord record;
    m_Table.Add(record);
    // The four records of SetUp used keys 1 to 4, and Clear does not give them back.
    EXPECT_EQ(record.m_Key, 5);
    // Removing before each Add keeps the table at one record while the counter runs. The loop ends
    // with key 999998 in use, so the next two Adds show both sides of the wrap.
    while (record.m_Key < 999998) {
        m_Table.Remove(record.m_Key);
        m_Table.Add(record);
    }
    m_Table.Add(record);
    EXPECT_EQ(record.m_Key, 999999);
    m_Table.Add(record);
    EXPECT_EQ(record.m_Key, 1) << "never 0";
}

// Runs the key counter on until the next Add hands out `next`.
void AddUntilNextKeyIs(CTransactionTable& table, int next)
{
    CTransactionRecord spare = Named("spare");
    // The next key is worked out from the last one handed out, so at least one key is always used
    // up. From 5 the formula gives 6; from kLastKey the remainder is 0 and it gives 1. The spare
    // is removed each time and leaves no record behind.
    do {
        table.Add(spare);
        table.Remove(spare.m_Key);
    } while (spare.m_Key % CTransactionTable::kLastKey + 1 != next);
}

TEST(TransactionTableWrap, ByKeyOperationsFollowTableOrderAndTheFirstRecordOfARepeatedKey)
{
    {
        CTransactionTable table;
        AddUntilNextKeyIs(table, CTransactionTable::kLastKey);
        for (const char* label : {"last", "one", "two"}) {
            CTransactionRecord record = Named(label);
            table.Add(record);
        }
        // Table order, though the keys have wrapped.
        CTransactionRecordList records;
        // The three records hold keys kLastKey, 1 and 2 in that order; sorting by key would put
        // "last" at the end.
        table.SnapshotByKeys({2, CTransactionTable::kLastKey, 1}, records);
        EXPECT_EQ(Labels(records), (std::vector<std::string>{"last", "one", "two"}));
    }

    CTransactionTable table;
    CTransactionRecord old = Named("old");
    table.Add(old);
    ASSERT_EQ(old.m_Key, 1);
    // A second record under key 1 while the old one is still there.
    AddUntilNextKeyIs(table, 1);
    // Add hands out the next number even if a record still holds it, so two records can share a
    // key after a full cycle.
    CTransactionRecord twin = Named("twin");
    table.Add(twin);
    ASSERT_EQ(twin.m_Key, 1);
    CTransactionRecord two = Named("two");
    table.Add(two);

    CTransactionRecord found;
    CTransactionRecordList records;
    ASSERT_TRUE(table.Find(1, found));
    EXPECT_EQ(found.m_ConnectionLabel, "old");
    table.SnapshotByKeys({1, 1}, records);
    EXPECT_EQ(Labels(records), (std::vector<std::string>{"old", "old"}));
    // Each record of the key matches both entries, until the list is full.
    table.SnapshotByKeys({2, 1, 1}, records);
    // Key 2 was asked for, yet "two" is missing: "old" fills two of the three places and "twin"
    // the last, so the walk ends before reaching it.
    EXPECT_EQ(Labels(records), (std::vector<std::string>{"old", "old", "twin"}));
    found.m_State = CTransactionRecord::StateSentToHost;
    ASSERT_TRUE(table.Update(1, found));
    table.SnapshotAll(records);
    ASSERT_EQ(Labels(records), (std::vector<std::string>{"old", "twin", "two"}));
    EXPECT_EQ(records.front().m_State, CTransactionRecord::StateSentToHost);
    // Update writes only to the first record with the key; the twin keeps its initial state.
    EXPECT_EQ(std::next(records.begin())->m_State, CTransactionRecord::StateNew);

    // Once the old one goes, the key leads to its twin.
    ASSERT_TRUE(table.Remove(1));
    ASSERT_TRUE(table.Find(1, found));
    EXPECT_EQ(found.m_ConnectionLabel, "twin");
    table.SnapshotByKeys({2, 1}, records);
    EXPECT_EQ(Labels(records), (std::vector<std::string>{"twin", "two"}));

    // A record written back under another key is found by its new key.
    ASSERT_TRUE(table.Find(2, found));
    // Update's first argument picks the record, and the m_Key inside the new contents becomes its
    // key. A caller that does not mean to move the record must leave m_Key as Find returned it.
    found.m_Key = 77;
    ASSERT_TRUE(table.Update(2, found));
    EXPECT_FALSE(table.Find(2, found));
    ASSERT_TRUE(table.Find(77, found));
    EXPECT_EQ(found.m_ConnectionLabel, "two");

    EXPECT_TRUE(table.PopHead(found));
    EXPECT_EQ(found.m_ConnectionLabel, "twin");
    // Popping the head must also drop its key, or Find would still lead to a record that has left
    // the table.
    EXPECT_FALSE(table.Find(1, found));
    EXPECT_TRUE(table.Find(77, found));
    EXPECT_EQ(table.Count(), 1);
}

TEST(TransactionTableConcurrency, ThreadsAddingAndRemovingNeverShareAKeyAndTheCountAddsUp)
{
    CTransactionTable table;
    constexpr int kThreads = 4, kEach = 2000;
    // Sized before the threads start, and thread t appends only to kept[t], so these lists need no
    // lock.
    std::vector<std::vector<int>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                CTransactionRecord record;
                table.Add(record);
                // Each thread removes the records of odd i and keeps the other 1000. The 8000 Adds
                // stay far below the wrap, so a repeated key can only come from a race.
                if (i % 2)
                    EXPECT_TRUE(table.Remove(record.m_Key));
                else
                    kept[t].push_back(record.m_Key);
                // The result is not checked; the call makes reads overlap the other threads' Adds
                // and Removes.
                CTransactionRecordList snapshot;
                table.SnapshotByKeys({record.m_Key}, snapshot);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<int> keys;
    for (const auto& list : kept)
        for (int key : list)
            EXPECT_TRUE(keys.insert(key).second) << key;
    // 4 * 2000 / 2 = 4000 records remain.
    EXPECT_EQ(table.Count(), kThreads * kEach / 2);
    CTransactionRecordList all;
    table.SnapshotAll(all);
    EXPECT_EQ(all.size(), keys.size());
}

class ActiveRequestTrackerTest : public ::testing::Test {
protected:
    platform::Event m_Stopping{true, false};
    CActiveRequestTracker m_Tracker{m_Stopping};
};

TEST_F(ActiveRequestTrackerTest, AcquireRefusesWhileShuttingDownWithoutUsingAnId)
{
    EXPECT_EQ(m_Tracker.Acquire(), 1);
    EXPECT_EQ(m_Tracker.Acquire(), 2);
    m_Stopping.Set();
    EXPECT_EQ(m_Tracker.Acquire(), 0);
    EXPECT_EQ(m_Tracker.Acquire(), 0);
    EXPECT_EQ(m_Tracker.Count(), 2);
    m_Stopping.Reset();
    EXPECT_EQ(m_Tracker.Acquire(), 3);
}

TEST_F(ActiveRequestTrackerTest, ReleaseTakesTheFirstEqualIdAndClearKeepsTheCounter)
{
    EXPECT_EQ(m_Tracker.Acquire(), 1);
    EXPECT_EQ(m_Tracker.Acquire(), 2);
    EXPECT_TRUE(m_Tracker.Release(1));
    EXPECT_FALSE(m_Tracker.Release(1));
    EXPECT_FALSE(m_Tracker.Release(42));
    EXPECT_EQ(m_Tracker.Count(), 1);
    m_Tracker.Clear();
    EXPECT_EQ(m_Tracker.Count(), 0);
    // Id 2 was still held when Clear ran. Had the counter restarted, 2 would be handed out again
    // and a late Release(2) could end the wrong request.
    EXPECT_EQ(m_Tracker.Acquire(), 3);
}

TEST_F(ActiveRequestTrackerTest, IdsWrapPast999999ToOne)
{
    int id = 0;
    // Releasing each id at once keeps at most one held, while 999999 calls use up every id from 1
    // to 999999.
    for (int i = 0; i < 999999; ++i) {
        id = m_Tracker.Acquire();
        m_Tracker.Release(id);
    }
    EXPECT_EQ(id, 999999);
    EXPECT_EQ(m_Tracker.Acquire(), 1);
}

} // namespace

namespace {

// A lane's event is set exactly when one of its records becomes answerable, and the
// added event on every Add; with wake-ups off neither is ever set.
TEST(TransactionTableWakeups, AnswerableStatesWakeOnlyTheOwningConnectionAndAddsWakeTheDispatcher)
{
    struct Case {
        int state;
        bool wakes;
    };
    // One record passes through these states in order. Four waking states follow one another, so
    // each Update must set the event afresh, not only on the step from a quiet state to a waking
    // one.
    const Case cases[] = {
        {CTransactionRecord::StatePending, false},         {CTransactionRecord::StateSentToHost, false},
        {CTransactionRecord::StateCancelled, true},        {CTransactionRecord::StateHostTimeout, true},
        {CTransactionRecord::StateFailed, true},           {CTransactionRecord::StateNotDispatched, true},
        {CTransactionRecord::StateDone, false},            {CTransactionRecord::StateResponseReceived, true},
    };
    for (bool enabled : {true, false}) {
        // The switch belongs to the class, not to one table, so it also affects tables made by
        // other tests.
        CTransactionTable::SetWakeupsEnabled(enabled);
        CTransactionTable table;
        platform::Event mine(false), theirs(false);
        // Events are registered by label and matched against the record's m_ConnectionLabel. No
        // record carries "lane-2", so its event must stay unset throughout.
        table.RegisterAnswerEvent("lane-1", &mine);
        table.RegisterAnswerEvent("lane-2", &theirs);
        CTransactionRecord record = Named("lane-1");
        table.Add(record);
        EXPECT_EQ(table.AddedEvent().IsSet(), enabled);
        EXPECT_FALSE(table.AddedEvent().IsSet()) << "the added event resets once taken";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "state " << c.state << " wake-ups " << enabled);
            record.m_State = c.state;
            ASSERT_TRUE(table.Update(record.m_Key, record));
            // Checking the event also takes the signal: StateDone comes right after a waking state
            // and expects false with no reset between.
            EXPECT_EQ(mine.IsSet(), c.wakes && enabled);
            EXPECT_FALSE(theirs.IsSet());
        }
        // A missing key changes nothing and wakes nobody; an unregistered label is not woken.
        record.m_State = CTransactionRecord::StateFailed;
        EXPECT_FALSE(table.Update(99, record));
        EXPECT_FALSE(mine.IsSet());
        // The record is still in StateFailed, which would wake a registered lane, so the unset
        // event below can only come from the missing registration.
        table.UnregisterAnswerEvent("lane-1");
        ASSERT_TRUE(table.Update(record.m_Key, record));
        EXPECT_FALSE(mine.IsSet());
    }
    // The last pass left wake-ups off; tests that run later in this process need them on again.
    CTransactionTable::SetWakeupsEnabled(true);
}

} // namespace
