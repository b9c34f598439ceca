#pragma once
// Moves transactions from the server's main table to the Rezar host. Its thread first proves
// that the host can be reached, then every 50 ms takes a snapshot of the table, applies
// cancel requests and dispatches each pending record to a worker thread of its own,
// which runs one exchange and reports its outcome to the exchange owner, which decides
// on a reversal and hands the record back to its lane. Every worker thread is tracked and joined by Stop,
// so nothing a worker uses (the TLS credential, the key store) may go before it.
//
// A server started by the supervisor does not serve without the host either: its
// start-up test is the one of every mode, and a connect that fails is also logged,
// for the supervisor that reads the log rather than the window.

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/engine/CTransactionRecord.h"
#include "server/queue/CActiveRequestTracker.h"
#include "server/queue/CServerContext.h"
#include "server/queue/CTransactionTable.h"

class CExchangeOwner;

class CRezarProcessor {
public:
    static constexpr int kPassIntervalMs = 50;
    static constexpr int kStopWaitMs = 20000;
    static constexpr int kStopPollMs = 500;
    // Host exchanges (worker threads, host connections) under way at once; records
    // beyond them stay pending and go out in order as exchanges end.
    static constexpr int kMaxExchangesInFlight = 256;

    // Serves the context's table and reports every exchange's outcome to owner; both
    // outlive it.
    CRezarProcessor(CServerContext& context, CExchangeOwner& owner)
        : m_Context(context)
        , m_Owner(owner)
        , m_RequestTracker(context.m_Cancel)
    {
    }
    virtual ~CRezarProcessor();
    CRezarProcessor(const CRezarProcessor&) = delete;
    CRezarProcessor& operator=(const CRezarProcessor&) = delete;

    // On the window thread: true when the thread runs and its start-up test passed.
    bool Start();
    // On the window thread: always 1; safe when never started.
    int Stop();
    std::string GetStatusText() const;

    void ThreadMain();
    void MatchCancels(CTransactionRecordList& snapshot);
    void DispatchPending(CTransactionRecordList& snapshot);

    // One dispatched record, on its worker thread.
    struct WorkerBlock {
        CTransactionRecord record;
        int requestId = 0;
        CActiveRequestTracker* tracker = nullptr;
        CExchangeOwner* owner = nullptr;
        CServerContext* context = nullptr;
    };
    static int RequestWorker(WorkerBlock* block);

    // Worker threads that have not been joined yet.
    int WorkerCount();

private:
    bool StartupTest();
    void ReapWorkers(bool all);
    // The context's limits, else the product's own.
    int PassIntervalMs() const;
    int MaxInFlight() const;

    CServerContext& m_Context;
    CExchangeOwner& m_Owner;
    mutable std::mutex m_StatusLock;
    std::string m_StatusText;
    platform::Event m_StartedEvent{true, false};
    platform::Event m_StartFailedEvent{false, false};
    platform::Event m_StopEvent{false, false};
    std::unique_ptr<platform::Thread> m_Thread;
    CActiveRequestTracker m_RequestTracker;

    std::mutex m_WorkersLock;
    std::list<std::unique_ptr<platform::Thread>> m_Workers;
};
