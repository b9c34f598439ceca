/*
 * Runs the thread that carries queued reversals through the transaction table and reports how they
 * ended. A pass moves due records out of the reversal table, collects those that have reached an
 * end state and then removes them, with a 150 ms wait between passes. m_Moved ties the steps
 * together: it holds the key and reversal id of what was moved, counts against the in-flight limit
 * and tells the later steps which records to look up. What follows from an outcome is left to the
 * owner, which is called on this thread.
 */
#include "server/reversal/CReversalWorker.h"

#include <algorithm>
#include <chrono>

#include "server/common/StartWorkerThread.h"
#include "server/engine/StatusCodes.h"
#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/LogMasking.h"
#include "server/queue/CTransactionTable.h"

namespace {
constexpr const char* kNotStartedText = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";
} // namespace

CReversalWorker::CReversalWorker(CDecisions& owner, CTransactionTable& transactions, CTransactionTable& reversals)
    : m_Owner(owner)
    , m_Transactions(transactions)
    , m_Reversals(reversals)
{
}

CReversalWorker::~CReversalWorker()
{
    Stop();
}

long long CReversalWorker::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CReversalWorker::Start()
{
    m_StartFailedEvent.Pulse();
    m_StartedEvent.Pulse();
    m_StopEvent.Pulse();

    if (StartWorkerThread(m_Thread, [this] { ThreadMain(); }, m_StartFailedEvent, m_StartedEvent, m_StopEvent,
                          kNotStartedText))
        return true;
    // A failed start also goes through Stop, which joins and drops any thread held in m_Thread, so
    // a later Start begins without one.
    Stop();
    return false;
}

// The stop event is set before the join, because the thread leaves its loop only when its wait on
// that event succeeds. Without a thread the join is skipped, so a repeated call, such as the
// destructor's after an explicit one, also returns 1.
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
    m_StartedEvent.Set();
    for (;;) {
        MoveQueuedToHost();
        CollectResults();
        PurgeDone();
        // The pause doubles as the stop check, so a stop request lets the current pass finish
        // first.
        if (m_StopEvent.Wait(kPassIntervalMs))
            break;
    }
}

// Works on a snapshot of the queue. With 30 reversals already moved, two due ones are taken and
// the loop ends at 32; those still pausing are skipped and use no place.
void CReversalWorker::MoveQueuedToHost()
{
    CTransactionRecordList queued;
    m_Reversals.SnapshotAll(queued);
    const long long now = NowMs();
    for (CTransactionRecord& record : queued) {
        // The rest wait, oldest first, for a later pass.
        if (m_Moved.size() >= static_cast<std::size_t>(kMaxInFlight))
            break;
        // A failed one waits out its pause in the queue (and the journal).
        if (record.m_NextAttemptMs > now)
            continue;
        // Kept before Add, because afterwards m_Key is read as the record's key in the transaction
        // table.
        const int queueKey = record.m_Key;
        // Removing comes first and claims the record: one that has left the queue since the
        // snapshot is not sent.
        if (!m_Reversals.Remove(queueKey))
            continue;
        m_Transactions.Add(record);
        m_Moved.push_back({record.m_Key, record.m_ReversalId});
    }
}

void CReversalWorker::ForgetVanished()
{
    const auto gone = std::remove_if(m_Moved.begin(), m_Moved.end(), [this](const MovedReversal& moved) {
        CTransactionRecord found;
        return !m_Transactions.Find(moved.key, found) || found.m_TranCode != TranCodeReversal
            || found.m_ReversalId != moved.reversalId;
    });
    if (gone == m_Moved.end())
        return;
    // The entries go before the owner is told, so what it queues again no longer counts as in
    // flight. One call covers all that went missing.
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
    m_Transactions.SnapshotByKeys(MovedKeys(), m_ResultList);

    for (CTransactionRecord& record : m_ResultList) {
        const int state = record.m_State;
        // Only these four end states are handled. StateDone is passed over too, so an outcome
        // already reported is not reported again.
        if (state != CTransactionRecord::StateHostTimeout && state != CTransactionRecord::StateFailed
            && state != CTransactionRecord::StateNotDispatched && state != CTransactionRecord::StateResponseReceived)
            continue;
        if (state == CTransactionRecord::StateResponseReceived) {
            record.ParseHostReply();
        } else {
            if (state == CTransactionRecord::StateHostTimeout)
                record.m_Status = kStatusTimeout;
            else if (state == CTransactionRecord::StateFailed)
                record.m_Status = kStatusExchangeError;
            record.m_Mode = CTransactionRecord::ModeErrorReply;
            std::string reply;
            record.BuildErrorReply(reply);
            GetTrafficLog().Log("%s", MaskDocumentForLog(reply).c_str());
        }
        // The owner sees the record with its end state still set. The list holds copies, so the
        // Update below is what lets PurgeDone find the done mark.
        m_Owner.ReversalOutcome(record);
        record.m_State = CTransactionRecord::StateDone;
        m_Transactions.Update(record.m_Key, record);
    }
}

void CReversalWorker::PurgeDone()
{
    if (m_Moved.empty())
        return;
    m_Transactions.SnapshotByKeys(MovedKeys(), m_ResultList);
    for (const CTransactionRecord& record : m_ResultList) {
        if (record.m_State != CTransactionRecord::StateDone)
            continue;
        // The record and its m_Moved entry go together, which frees places: with 32 moved and
        // three done, the next pass can take three more.
        m_Transactions.Remove(record.m_Key);
        const auto it = std::find_if(m_Moved.begin(), m_Moved.end(),
                                     [&record](const MovedReversal& moved) { return moved.key == record.m_Key; });
        if (it != m_Moved.end())
            m_Moved.erase(it);
    }
}
