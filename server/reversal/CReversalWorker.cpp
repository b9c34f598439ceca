#include "server/reversal/CReversalWorker.h"

#include <algorithm>

#include "server/common/StartWorkerThread.h"
#include "server/engine/StatusCodes.h"
#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/LogMasking.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"

namespace {
constexpr const char* kNotStartedText = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";
} // namespace

CReversalWorker::~CReversalWorker()
{
    Stop();
}

void CReversalWorker::AddReversal(CTransactionRecord record, const std::string& reason)
{
    record.m_TranCode = TranCodeReversal;
    record.ClearRezarGroup();
    record.m_ReversalAttempts = record.m_ReversalAttempts + 1;
    record.m_ReversalTries = 0;
    record.m_NextAttemptMs = 0;
    record.m_RequestSent = false;
    record.m_State = CTransactionRecord::StatePending;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    GetTrafficLog().Log("Adding Reversal (Attempt# %d) for this Transaction Acct:%sXXX... PurchAmt:%s -- because %s",
                        record.m_ReversalAttempts, record.m_AcctNo.substr(0, 4).c_str(), record.m_Purchase.c_str(),
                        reason.c_str());
    // Queued first, then written down: until then nobody can take the entry for one
    // whose record went missing. The exchange is struck out last: a kill in between
    // leaves one that the next start finds reversed already, never one that is not.
    // A reversal that could not be written down keeps its exchange open instead: a
    // start after a kill then reverses it from there.
    record.m_ReversalId = g_ReversalJournal.NewId();
    g_ReversalTable.Add(record);
    if (g_ReversalJournal.Add(record)) {
        g_ExchangeJournal.End(record.m_ExchangeId);
        return;
    }
    CReversalJournal::LogUnwritten(
        g_ReversalJournal.Path(),
        g_ExchangeJournal.IsOpen(record.m_ExchangeId)
            ? "the reversal for " + record.m_ConnectionLabel + " is kept in the Exchange Journal until it is written"
            : "the reversal for " + record.m_ConnectionLabel + " is kept in memory only and lost if the server is killed");
}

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
    CExchangeOwner::RecoverInterrupted();
    // Moved reversals that a cleared main table dropped go back into the queue.
    ForgetVanished();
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
    g_ReversalTable.SnapshotAll(queued);
    const long long now = CExchangeOwner::NowMs();
    for (CTransactionRecord& record : queued) {
        // The rest wait, oldest first, for a later pass.
        if (m_Moved.size() >= static_cast<std::size_t>(kMaxInFlight))
            break;
        // A failed one waits out its pause in the queue (and the journal).
        if (record.m_NextAttemptMs > now)
            continue;
        const int queueKey = record.m_Key;
        if (!g_ReversalTable.Remove(queueKey))
            continue;
        g_TransactionTable.Add(record);
        m_Moved.push_back({record.m_Key, record.m_ReversalId});
    }
}

void CReversalWorker::ForgetVanished()
{
    const auto gone = std::remove_if(m_Moved.begin(), m_Moved.end(), [](const MovedReversal& moved) {
        CTransactionRecord found;
        return !g_TransactionTable.Find(moved.key, found) || found.m_TranCode != TranCodeReversal
            || found.m_ReversalId != moved.reversalId;
    });
    if (gone == m_Moved.end())
        return;
    m_Moved.erase(gone, m_Moved.end());
    CExchangeOwner::RequeueMissing();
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
    g_TransactionTable.SnapshotByKeys(MovedKeys(), m_ResultList);

    for (CTransactionRecord& record : m_ResultList) {
        const int state = record.m_State;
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
        CExchangeOwner::ReversalOutcome(record);
        record.m_State = CTransactionRecord::StateDone;
        g_TransactionTable.Update(record.m_Key, record);
    }
}

void CReversalWorker::PurgeDone()
{
    if (m_Moved.empty())
        return;
    g_TransactionTable.SnapshotByKeys(MovedKeys(), m_ResultList);
    for (const CTransactionRecord& record : m_ResultList) {
        if (record.m_State != CTransactionRecord::StateDone)
            continue;
        g_TransactionTable.Remove(record.m_Key);
        const auto it = std::find_if(m_Moved.begin(), m_Moved.end(),
                                     [&record](const MovedReversal& moved) { return moved.key == record.m_Key; });
        if (it != m_Moved.end())
            m_Moved.erase(it);
    }
}
