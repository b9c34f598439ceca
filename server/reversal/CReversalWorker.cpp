/*
 * Carries reversals from the queue table into the main transaction table, watches them there and
 * hands each outcome to the owner. One thread repeats a pass of three steps: move what is due,
 * collect outcomes and mark those records done, remove the done ones. The steps are tied together
 * by m_Moved, which holds the main-table keys of the reversals in flight and so also counts them
 * against the limit. The working lists have no lock of their own, so the pass methods must not run
 * on two threads at once.
 */
#include "server/reversal/CReversalWorker.h"

#include <algorithm>

#include "platform/Clock.h"
#include "server/common/StartWorkerThread.h"
#include "server/engine/StatusCodes.h"
#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/LogMasking.h"
#include "server/queue/CServerContext.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/JournalFile.h"

namespace {
constexpr const char* kNotStartedText = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";
} // namespace

CReversalWorker::CReversalWorker(CDecisions& owner, CServerContext& context, CTransactionTable& reversals)
    : m_Owner(owner)
    , m_Transactions(context.m_Transactions)
    , m_Reversals(reversals)
{
}

CReversalWorker::~CReversalWorker()
{
    Stop();
}

long long CReversalWorker::NowMs()
{
    return static_cast<long long>(platform::TickCount());
}

// A failed start goes through Stop, so that no thread object is left behind when false is
// returned.
bool CReversalWorker::Start()
{
    m_StartFailedEvent.Pulse();
    m_StartedEvent.Pulse();
    m_StopEvent.Pulse();

    if (StartWorkerThread(m_Thread, [this] { ThreadMain(); }, m_StartFailedEvent, m_StartedEvent, m_StopEvent,
                          kNotStartedText))
        return true;
    Stop();
    return false;
}

// Wakes the thread out of its pause, but a pass under way runs to its end first, since the event
// is looked at only after PurgeDone. The thread object is dropped only after the join; without a
// thread both steps do nothing, so a second call is harmless. Reversals still at the host stay in
// the main table.
int CReversalWorker::Stop()
{
    m_StopEvent.Set();
    if (m_Thread)
        m_Thread->Join();
    m_Thread.reset();
    m_StartedEvent.Reset();
    return 1;
}

void CReversalWorker::ThreadMain()
{
    m_Owner.RecoverInterrupted();
    // Moved reversals that a cleared main table dropped go back into the queue.
    ForgetVanished();
    // Set only after the recovery above, so whoever waits for the start finds the earlier run's
    // reversals already queued.
    m_StartedEvent.Set();
    for (;;) {
        MoveQueuedToHost();
        CollectResults();
        PurgeDone();
        if (m_StopEvent.Wait(kPassIntervalMs))
            break;
    }
}

void CReversalWorker::MoveQueuedToHost()
{
    CTransactionRecordList queued;
    m_Reversals.SnapshotAll(queued);
    const long long now = NowMs();
    std::map<long long, QueuedWait> waits;
    for (CTransactionRecord& record : queued) {
        // The rest wait, oldest first, for a later pass; a failed one waits out its
        // pause in the queue (and the journal).
        const bool full = m_Moved.size() >= static_cast<std::size_t>(kMaxInFlight);
        // The limit is looked at afresh for each record: with 30 in flight and five due, two are
        // moved and three wait. Removing comes before adding, so a reversal never stands in both
        // tables, and one that could not be taken out of the queue is not sent.
        if (!full && record.m_NextAttemptMs <= now && m_Reversals.Remove(record.m_Key)) {
            m_Transactions.Add(record);
            // The key is read after Add, because from here on it must find the record in the main
            // table.
            m_Moved.push_back({record.m_Key, record.m_ReversalId, now});
            continue;
        }
        // A wait begun in an earlier pass keeps its start time and its reported flag; a reversal
        // seen for the first time starts waiting now.
        const auto known = m_QueuedWaits.find(record.m_ReversalId);
        QueuedWait wait = known != m_QueuedWaits.end() ? known->second : QueuedWait{now, false};
        // A pause is never longer than the longest: one that waits past it is held by
        // the reversals already at the host.
        if (!wait.reported && now - wait.sinceMs > m_Owner.LongestPauseMs()) {
            ReportWaiting(record, now - wait.sinceMs,
                          "behind the " + std::to_string(m_Moved.size()) + " reversals at the host");
            wait.reported = true;
        }
        waits[record.m_ReversalId] = wait;
    }
    // Only reversals that stayed behind in this pass are in the new map, so those moved or gone
    // drop out, and one queued again later begins a new wait.
    m_QueuedWaits.swap(waits);
}

void CReversalWorker::ReportWaiting(const CTransactionRecord& reversal, long long waitedMs, const std::string& why)
{
    // Both times are cut to whole seconds: a wait of 300500 ms against a pause of 300000 ms prints
    // 300 for each.
    GetTrafficLog().LogForOperator(
        "Reversal WAITING %lld s, longer than the longest pause of %lld s, for this Transaction %s -- "
        "%s; it stays queued",
        waitedMs / 1000, m_Owner.LongestPauseMs() / 1000, JournalEntryDetails(reversal).c_str(), why.c_str());
}

void CReversalWorker::ForgetVanished()
{
    // Finding the key is not enough: the record must still be a reversal and carry the id that was
    // moved.
    const auto gone = std::remove_if(m_Moved.begin(), m_Moved.end(), [this](const MovedReversal& moved) {
        CTransactionRecord found;
        return !m_Transactions.Find(moved.key, found) || found.m_TranCode != TranCodeReversal
            || found.m_ReversalId != moved.reversalId;
    });
    if (gone == m_Moved.end())
        return;
    // The keys go before the owner is called, and it is called once however many went missing.
    m_Moved.erase(gone, m_Moved.end());
    m_Owner.RequeueMissing();
}

std::vector<int> CReversalWorker::MovedKeys() const
{
    std::vector<int> keys;
    for (const MovedReversal& moved : m_Moved)
        keys.push_back(moved.key);
    return keys;
}

void CReversalWorker::CollectResults()
{
    if (m_Moved.empty())
        return;
    // Checked on every pass: a key whose record went (a cleared table) could, once
    // the key counter wraps, name an unrelated request.
    ForgetVanished();
    // These are copies; a change to one reaches the table only through Update below.
    m_Transactions.SnapshotByKeys(MovedKeys(), m_ResultList);

    const long long now = NowMs();
    for (CTransactionRecord& record : m_ResultList) {
        const int state = record.m_State;
        if (state == CTransactionRecord::StatePending) {
            // Moved, but not taken up: the host processing is not running.
            const auto moved = std::find_if(m_Moved.begin(), m_Moved.end(),
                                            [&record](const MovedReversal& m) { return m.key == record.m_Key; });
            if (moved != m_Moved.end() && !moved->waitReported && now - moved->movedMs > m_Owner.LongestPauseMs()) {
                ReportWaiting(record, now - moved->movedMs, "the host processing has not taken it up");
                moved->waitReported = true;
            }
            continue;
        }
        // Any other state is left for a later pass, which includes records already marked done.
        if (state != CTransactionRecord::StateHostTimeout && state != CTransactionRecord::StateFailed
            && state != CTransactionRecord::StateNotDispatched && state != CTransactionRecord::StateResponseReceived)
            continue;
        if (state == CTransactionRecord::StateResponseReceived) {
            record.ParseHostReply();
        } else {
            // A reversal that was not dispatched keeps the status it already has.
            if (state == CTransactionRecord::StateHostTimeout)
                record.m_Status = kStatusTimeout;
            else if (state == CTransactionRecord::StateFailed)
                record.m_Status = kStatusExchangeError;
            record.m_Mode = CTransactionRecord::ModeErrorReply;
            std::string reply;
            record.BuildErrorReply(reply);
            GetTrafficLog().LogReserved("%s", MaskDocumentForLog(reply).c_str());
        }
        // The owner is told before the state changes, as afterwards the record no longer shows how
        // the exchange ended. The done state then keeps the same outcome from being reported on
        // the next pass.
        m_Owner.ReversalOutcome(record);
        record.m_State = CTransactionRecord::StateDone;
        m_Transactions.Update(record.m_Key, record);
    }
}

void CReversalWorker::PurgeDone()
{
    if (m_Moved.empty())
        return;
    // Read again, because CollectResults has just changed states in the table.
    m_Transactions.SnapshotByKeys(MovedKeys(), m_ResultList);
    for (const CTransactionRecord& record : m_ResultList) {
        if (record.m_State != CTransactionRecord::StateDone)
            continue;
        m_Transactions.Remove(record.m_Key);
        const auto it = std::find_if(m_Moved.begin(), m_Moved.end(),
                                     [&record](const MovedReversal& moved) { return moved.key == record.m_Key; });
        // Dropping the key frees a place under the limit for the next pass.
        if (it != m_Moved.end())
            m_Moved.erase(it);
    }
}
