#pragma once
// Sends the host a reversal of every transaction whose exchange ended without a usable
// answer after its request may have reached the host. Reversals wait in the reversal
// table (and in the reversal journal) until this worker moves them into the
// transaction table, where the Rezar processing thread dispatches them like any
// request once its pause is over; the worker then collects their outcome, logs it,
// hands it to the one that decides (the exchange owner above it, which queues a
// failed one again or gives it up) and removes it. It only runs the queue: it never
// writes a journal. No lane receives a reversal's answer.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/engine/CTransactionRecord.h"

class CTransactionTable;
struct CServerContext;

class CReversalWorker {
public:
    // What the worker hands up; everything it decides is decided there.
    class CDecisions {
    public:
        // Before the first pass: what an earlier run left is queued.
        virtual void RecoverInterrupted() = 0;
        // Reversals moved to the transaction table went missing from it.
        virtual void RequeueMissing() = 0;
        // The outcome of a reversal the worker moved to the host (answered, timed
        // out, failed or not dispatched).
        virtual void ReversalOutcome(const CTransactionRecord& reversal) = 0;
        // The longest pause between a reversal's tries: one that waits longer than
        // this, whatever holds it, has a line saying so.
        virtual long long LongestPauseMs() const = 0;

    protected:
        ~CDecisions() = default;
    };

    static constexpr int kPassIntervalMs = 150;
    // Reversals at the host at one time. A start after an outage may find thousands
    // queued: sent all at once they crowd out the lanes and time out by their own
    // numbers, and each such time-out spends one of their attempts.
    static constexpr int kMaxInFlight = 32;

    // Moves reversals from the reversals table into the context's main table; the
    // owner, the context and the table outlive it.
    CReversalWorker(CDecisions& owner, CServerContext& context, CTransactionTable& reversals);
    // Stops the thread if it still runs, so nothing it uses goes first.
    virtual ~CReversalWorker();
    CReversalWorker(const CReversalWorker&) = delete;
    CReversalWorker& operator=(const CReversalWorker&) = delete;

    bool Start();
    int Stop();

    // Milliseconds on the monotonic clock, on which a reversal waits for its next try
    // while the server runs: a wall clock set back or ahead moves no wait.
    static long long NowMs();

    void ThreadMain();
    void MoveQueuedToHost();
    void CollectResults();
    void PurgeDone();

    // Keys in the transaction table of the reversals moved there and not yet removed.
    std::vector<int> MovedKeys() const;

private:
    // Forgets moved keys whose records are gone from the main table (or are no
    // longer the reversal that was moved there); the owner queues them again.
    void ForgetVanished();
    // Says once per wait that a reversal has waited longer than the longest pause.
    void ReportWaiting(const CTransactionRecord& reversal, long long waitedMs, const std::string& why);

    CDecisions& m_Owner;
    CTransactionTable& m_Transactions;
    CTransactionTable& m_Reversals;
    platform::Event m_StartedEvent{true, false};
    platform::Event m_StartFailedEvent{false, false};
    platform::Event m_StopEvent{false, false};
    std::unique_ptr<platform::Thread> m_Thread;
    std::list<CTransactionRecord> m_ResultList;
    struct MovedReversal {
        int key = 0;              // in the transaction table
        long long reversalId = 0; // the record that must be found there
        long long movedMs = 0;    // when it was moved (NowMs)
        bool waitReported = false;
    };
    std::vector<MovedReversal> m_Moved;
    // Of each reversal in the queue: since when it waits there, and whether its long
    // wait was reported; by reversal id.
    struct QueuedWait {
        long long sinceMs = 0;
        bool reported = false;
    };
    std::map<long long, QueuedWait> m_QueuedWaits;
};
