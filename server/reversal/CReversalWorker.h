#pragma once
// Sends the host a reversal of every transaction whose exchange ended without a usable
// answer after its request may have reached the host. Reversals wait in
// g_ReversalTable (and in the reversal journal) until this worker moves them into
// g_TransactionTable, where the Rezar processing thread dispatches them like any
// request once its pause is over; the worker then collects their outcome, logs it,
// reports it to CExchangeOwner (which queues a failed one again or gives it up) and
// removes it. No lane receives a reversal's answer.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/engine/CTransactionRecord.h"

class CReversalWorker {
public:
    static constexpr int kPassIntervalMs = 150;
    // Reversals at the host at one time. A start after an outage may find thousands
    // queued: sent all at once they crowd out the lanes and time out by their own
    // numbers, and each such time-out spends one of their attempts.
    static constexpr int kMaxInFlight = 32;

    CReversalWorker() = default;
    // Stops the thread if it still runs, so nothing it uses goes first.
    virtual ~CReversalWorker();
    CReversalWorker(const CReversalWorker&) = delete;
    CReversalWorker& operator=(const CReversalWorker&) = delete;

    bool Start();
    int Stop();

    // Turns the failed transaction into a reversal and queues it; any thread, at any
    // time, whether the worker runs or not. Only CExchangeOwner decides to call it.
    static void AddReversal(CTransactionRecord record, const std::string& reason);

    void ThreadMain();
    void MoveQueuedToHost();
    void CollectResults();
    void PurgeDone();

    // Keys in g_TransactionTable of the reversals moved there and not yet removed.
    std::vector<int> MovedKeys() const;

private:
    // Forgets moved keys whose records are gone from the main table (or are no
    // longer the reversal that was moved there); CExchangeOwner queues them again.
    void ForgetVanished();

    platform::Event m_StartedEvent{true, false};
    platform::Event m_StartFailedEvent{false, false};
    platform::Event m_StopEvent{false, false};
    std::unique_ptr<platform::Thread> m_Thread;
    std::list<CTransactionRecord> m_ResultList;
    struct MovedReversal {
        int key = 0;              // in g_TransactionTable
        long long reversalId = 0; // the record that must be found there
    };
    std::vector<MovedReversal> m_Moved;
};
