#pragma once
// The locked, keyed list of transaction record copies where the connection threads,
// the Rezar processing thread, its workers and the reversal worker meet. Callers never
// hold a reference into it: every operation copies records in or out under the lock.

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Event.h"
#include "server/engine/CTransactionRecord.h"

using CTransactionRecordList = std::list<CTransactionRecord>;

class CTransactionTable {
public:
    static constexpr int kLastKey = 999999;

    CTransactionTable() = default;
    virtual ~CTransactionTable() = default;
    CTransactionTable(const CTransactionTable&) = delete;
    CTransactionTable& operator=(const CTransactionTable&) = delete;

    // Gives the record the next key (1..999999, then 1 again; never 0), writes it into
    // the caller's record and appends a copy.
    void Add(CTransactionRecord& record);
    // Replaces the caller's list by a copy of every record, in table order.
    void SnapshotAll(CTransactionRecordList& records);
    // The same, but only of the records for which the test is true; for a reader that
    // looks at few of them (the test runs under the lock and must be quick).
    void SnapshotWhere(const std::function<bool(const CTransactionRecord&)>& test, CTransactionRecordList& records);
    // Replaces the caller's list by a copy of each record whose key is in the array,
    // in table order, once per matching array entry; stops once the list holds as many
    // records as the array has entries.
    void SnapshotByKeys(const std::vector<int>& keys, CTransactionRecordList& records);
    // The first record with the key receives a whole copy of the given one.
    bool Update(int key, const CTransactionRecord& record);
    // The removed record, as it was at that moment, goes to `removed` when given.
    bool Remove(int key, CTransactionRecord* removed = nullptr);
    // Read without the lock.
    int Count() const { return m_RecordCount.load(); }
    // Destroys every record; the key sequence goes on where it was.
    void Clear();
    bool Find(int key, CTransactionRecord& record);
    bool PopHead(CTransactionRecord& record);

    // Wake-ups, so an answer or a new request is handled as soon as it is ready instead
    // of at the waiter's next time-out. A connection registers its event under its
    // label; Update sets it whenever one of the label's records reaches a state the
    // connection answers. AddedEvent is set by every Add.
    void RegisterAnswerEvent(const std::string& connectionLabel, platform::Event* event);
    void UnregisterAnswerEvent(const std::string& connectionLabel);
    platform::Event& AddedEvent() { return m_AddedEvent; }
    // Off only in benchmarks that compare with the plain time-out cadence.
    static void SetWakeupsEnabled(bool enabled) { s_WakeupsEnabled.store(enabled); }
    static bool WakeupsEnabled() { return s_WakeupsEnabled.load(); }

private:
    void SignalAnswer(const std::string& connectionLabel);

    // Where the first record with each key sits, and its place in table order, so
    // the by-key operations need not walk the list. A record whose key an older one
    // still holds (after the keys wrapped) is shadowed: while any is, SnapshotByKeys
    // walks the list, and removing a key's first record rebuilds the index.
    struct Slot {
        CTransactionRecordList::iterator at;
        uint64_t order;
    };
    CTransactionRecordList::iterator FindFirst(int key);
    void Forget(CTransactionRecordList::iterator at);
    void RebuildIndex();

    std::mutex m_Lock;
    CTransactionRecordList m_Records;
    std::unordered_map<int, Slot> m_Index;
    uint64_t m_NextOrder = 0;
    int m_Shadowed = 0;
    int m_KeyCounter = 0;
    std::atomic<int> m_RecordCount{0};

    std::mutex m_WaiterLock;
    std::map<std::string, platform::Event*> m_AnswerEvents;
    platform::Event m_AddedEvent{false, false};
    static std::atomic<bool> s_WakeupsEnabled;
};

// Queued reversals wait in the reversal table until the reversal worker moves them
// into the main table (the server context's), which every request and every reversal
// passes through.
extern CTransactionTable g_ReversalTable;
