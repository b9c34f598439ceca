#pragma once
// Sends the host a reversal of every transaction whose exchange ended without a usable
// answer after its request may have reached the host. Reversals wait in
// g_ReversalTable (and in the reversal journal) until this worker moves them into
// g_TransactionTable, where the Rezar processing thread dispatches them like any
// request; the worker then collects their outcome, logs it, queues a failed one again
// while it has attempts left, and removes it. No lane receives a reversal's answer.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/engine/CTransactionRecord.h"

class CReversalWorker {
public:
    // A reversal is tried this many times in all.
    static constexpr int kMaxAttempts = 3;
    static constexpr int kPassIntervalMs = 150;

    CReversalWorker() = default;
    // Stops the thread if it still runs, so nothing it uses goes first.
    virtual ~CReversalWorker();
    CReversalWorker(const CReversalWorker&) = delete;
    CReversalWorker& operator=(const CReversalWorker&) = delete;

    bool Start();
    int Stop();

    // Turns the failed transaction into a reversal and queues it; any thread, at any
    // time, whether the worker runs or not.
    static void AddReversal(CTransactionRecord record, const std::string& reason);
    // At shutdown, once the lanes and the Rezar processing thread have stopped: every
    // transaction the host answered that no lane was given (state response received)
    // is taken out of g_TransactionTable and reversed, since its answer now goes
    // nowhere and the table does not outlive the process.
    static void ReverseUndelivered();
    // A host answer that could not be given to its lane (the lane went): reversed
    // when the transaction moves money.
    static void AnswerUndelivered(const CTransactionRecord& record);
    // False for a reversal and a prepaid Balance, which are never reversed.
    static bool MovesMoney(const CTransactionRecord& record);

    void ThreadMain();
    void MoveQueuedToHost();
    void CollectResults();
    void PurgeDone();

    // Keys in g_TransactionTable of the reversals moved there and not yet removed.
    std::vector<int> MovedKeys() const { return m_MovedKeys; }

private:
    // Forgets moved keys whose records are gone from the main table (or are no
    // longer the reversal that was moved there); their reversals are queued again.
    void ForgetVanished();

    platform::Event m_StartedEvent{true, false};
    platform::Event m_StartFailedEvent{false, false};
    platform::Event m_StopEvent{false, false};
    std::unique_ptr<platform::Thread> m_Thread;
    std::list<CTransactionRecord> m_ResultList;
    std::vector<int> m_MovedKeys;
};
