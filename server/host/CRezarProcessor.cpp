#include "server/host/CRezarProcessor.h"

#include <ctime>

#include "platform/Clock.h"
#include "server/common/CRunMode.h"
#include "server/common/StartWorkerThread.h"
#include "server/common/ViewMessages.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/engine/StatusCodes.h"
#include "server/engine/TranCodes.h"
#include "server/host/CRezarExchange.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CRezarLink.h"
#include "server/net/CSspiProvider.h"
#include "server/reversal/CExchangeOwner.h"

namespace {
constexpr const char* kNotStartedText = "The Rezar Processing thread could NOT be started.\r\nThis error is FATAL!";
} // namespace

CRezarProcessor::~CRezarProcessor()
{
    Stop();
}

std::string CRezarProcessor::GetStatusText() const
{
    std::lock_guard<std::mutex> guard(m_StatusLock);
    return m_StatusText;
}

bool CRezarProcessor::Start()
{
    m_StartFailedEvent.Pulse();
    m_StartedEvent.Pulse();
    m_StopEvent.Pulse();
    // Reset, not pulsed: a worker that is waiting (a download, the start-up test) must
    // never see the server as going down.
    m_Context.m_Cancel.Reset();

    if (StartWorkerThread(m_Thread, [this] { ThreadMain(); }, m_StartFailedEvent, m_StartedEvent, m_StopEvent,
                          kNotStartedText))
        return true;
    Stop();
    return false;
}

int CRezarProcessor::Stop()
{
    m_Context.m_Cancel.Set();
    const uint64_t begin = platform::TickCount();
    while (m_RequestTracker.Count() > 0 && platform::TickCount() - begin < static_cast<uint64_t>(kStopWaitMs))
        platform::SleepMs(kStopPollMs);
    if (m_RequestTracker.Count() > 0)
        m_RequestTracker.Clear();
    m_StopEvent.Set();
    if (m_Thread)
        m_Thread->Join();
    m_Thread.reset();
    // Every network wait watches the shutdown event, so the stragglers end soon.
    ReapWorkers(true);
    m_StartedEvent.Reset();
    return 1;
}

bool CRezarProcessor::StartupTest()
{
    const CParamMap params = m_Context.m_Parameters.GetParams().GetParamMap();
    if (params.GetValue(kParamNoConnectOnStartup) == "Y")
        return true;
    const bool verify = params.GetValue(kParamVerifySslCertificate) == "Y";
    CRezarLink link(g_SspiProvider.GetCredential(), verify, &m_Context.m_Cancel);
    const int port = GetParamInt(params, kParamDestinationPort);
    const std::string host = params.GetValue(kParamDestinationHost);
    std::string failure;
    if (!link.Connect(host, port, CRezarExchange::kConnectTimeoutMs)) {
        failure = "Failed to Connect to Rezar!" + link.GetLastErrorText();
        // Under the supervisor nobody may be at the window to read the question: the
        // reason goes to the log, which the supervisor reads. The test ends here, as in
        // every mode; going on to a handshake on no connection would only fail again,
        // with a send error that hides the cause.
        if (g_RunMode.StartedBySupervisor())
            GetTrafficLog().Log("%s", failure.c_str());
    } else if (!link.StartHandshake()) {
        failure = "Failed to Connect to Rezar! " + link.GetLastErrorText();
        link.CloseConnection();
    } else if (!link.SetContextSizes()) {
        link.Disconnect();
        link.CloseConnection();
        failure = link.GetLastErrorText();
    } else {
        const bool verifyNow = m_Context.m_Parameters.GetParams().GetParamMap().GetValue(kParamVerifySslCertificate) == "Y";
        if (verifyNow && !link.VerifyServerCertificate()) {
            link.Disconnect();
            link.CloseConnection();
            failure = link.GetLastErrorText();
        } else {
            link.Disconnect();
            link.CloseConnection();
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(m_StatusLock);
    m_StatusText = failure;
    return false;
}

void CRezarProcessor::ThreadMain()
{
    if (!StartupTest()) {
        m_StartFailedEvent.Set();
        return;
    }
    m_StartedEvent.Set();
    CTransactionRecordList snapshot;
    for (;;) {
        // Only records a pass acts on: cancel requests and pending records. Copying the
        // requests in flight as well would cost most of the pass.
        m_Context.m_Transactions.SnapshotWhere(
            [](const CTransactionRecord& r) {
                return r.m_Mode == CTransactionRecord::ModeCancelRequest || r.m_State == CTransactionRecord::StatePending;
            },
            snapshot);
        MatchCancels(snapshot);
        DispatchPending(snapshot);
        ReapWorkers(false);
        // A newly added record starts the next pass at once.
        if (platform::WaitAny({&m_StopEvent, &m_Context.m_Transactions.AddedEvent()}, PassIntervalMs()) == 0)
            break;
    }
}

void CRezarProcessor::MatchCancels(CTransactionRecordList& snapshot)
{
    for (auto cancel = snapshot.rbegin(); cancel != snapshot.rend(); ++cancel) {
        if (cancel->m_Mode != CTransactionRecord::ModeCancelRequest)
            continue;
        for (auto r = snapshot.rbegin(); r != snapshot.rend(); ++r) {
            // A reversal carries its lane's label but is never the lane's to cancel.
            if (r->m_Mode == CTransactionRecord::ModeCancelRequest || r->m_State != CTransactionRecord::StatePending
                || r->m_TranCode == TranCodeReversal || r->m_ConnectionLabel != cancel->m_ConnectionLabel)
                continue;
            r->m_State = CTransactionRecord::StateCancelled;
            m_Context.m_Transactions.Update(r->m_Key, *r);
        }
        cancel->m_State = CTransactionRecord::StateDone;
        m_Context.m_Transactions.Update(cancel->m_Key, *cancel);
    }
}

void CRezarProcessor::DispatchPending(CTransactionRecordList& snapshot)
{
    for (CTransactionRecord& r : snapshot) {
        if (r.m_State != CTransactionRecord::StatePending || r.m_Mode != CTransactionRecord::ModeParsedRequest)
            continue;
        // A slow host must not turn the request rate into threads and sockets without
        // bound: the rest waits, oldest first, for a later pass.
        if (m_RequestTracker.Count() >= MaxInFlight())
            break;
        if (!r.BuildHostRequest()) {
            r.m_State = CTransactionRecord::StateNotDispatched;
            r.m_Status = kStatusNoHostMessage;
            m_Context.m_Transactions.Update(r.m_Key, r);
            continue;
        }
        const int id = m_RequestTracker.Acquire();
        if (id == 0) {
            r.m_State = CTransactionRecord::StateNotDispatched;
            r.m_Status = kStatusNoRequestId;
            m_Context.m_Transactions.Update(r.m_Key, r);
            continue;
        }
        r.m_State = CTransactionRecord::StateSentToHost;
        r.m_SentTime = std::time(nullptr);
        if (!m_Context.m_Transactions.Update(r.m_Key, r)) {
            // Its connection removed it meanwhile: nobody waits for an answer.
            m_RequestTracker.Release(id);
            continue;
        }
        auto* block = new WorkerBlock{r, id, &m_RequestTracker, &m_Owner, &m_Context};
        auto worker = std::make_unique<platform::Thread>();
        if (!worker->Create([block] { RequestWorker(block); }) || !worker->Resume()) {
            delete block;
            m_RequestTracker.Release(id);
            r.m_State = CTransactionRecord::StateNotDispatched;
            r.m_Status = kStatusWorkerNotStarted;
            m_Context.m_Transactions.Update(r.m_Key, r);
            continue;
        }
        std::lock_guard<std::mutex> guard(m_WorkersLock);
        m_Workers.push_back(std::move(worker));
    }
}

int CRezarProcessor::RequestWorker(WorkerBlock* block)
{
    CTransactionRecord record = block->record;
    const int id = block->requestId;
    CActiveRequestTracker* tracker = block->tracker;
    CExchangeOwner& owner = *block->owner;
    CServerContext& context = *block->context;
    delete block;

    // One that must not go out is failed by the owner and goes back like any other.
    int result = CRezarExchange::kNothingSent;
    ExchangeEnd end = ExchangeEnd::kNone;
    if (owner.BeforeSending(record)) {
        PostViewMessage(WM_APP_AUTH_REQUEST_SENT);
        CRezarExchange exchange(context);
        result = exchange.Exchange(record);
        if (result == CRezarExchange::kReplyReceived) {
            record.m_RezarReply = exchange.GetResponse();
            PostViewMessage(WM_APP_AUTH_RESPONSE_RECEIVED);
            GetTrafficLog().Log("RESPONSE from REZAR ->[%s] for %s", "{Truncated}", record.GetConnectionLabel().c_str());
            record.m_State = CTransactionRecord::StateResponseReceived;
        } else {
            record.m_ErrorText = exchange.GetErrorText();
            record.m_State = result == CRezarExchange::kHostTimeout ? CTransactionRecord::StateHostTimeout
                                                                     : CTransactionRecord::StateFailed;
            GetTrafficLog().Log("RESPONSE from REZAR ->[%s] for %s", record.m_ErrorText.c_str(),
                                record.GetConnectionLabel().c_str());
        }
        end = exchange.GetEnd();
    }
    owner.ExchangeEnded(record, result, end);
    tracker->Release(id);
    return 0;
}

void CRezarProcessor::ReapWorkers(bool all)
{
    std::list<std::unique_ptr<platform::Thread>> ended;
    {
        std::lock_guard<std::mutex> guard(m_WorkersLock);
        for (auto it = m_Workers.begin(); it != m_Workers.end();) {
            if (all || (*it)->Ended().IsSet()) {
                ended.push_back(std::move(*it));
                it = m_Workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : ended)
        worker->Join();
}

int CRezarProcessor::PassIntervalMs() const
{
    const int ms = m_Context.m_PassIntervalMs.load();
    return ms > 0 ? ms : kPassIntervalMs;
}

int CRezarProcessor::MaxInFlight() const
{
    const int count = m_Context.m_MaxInFlight.load();
    return count > 0 ? count : kMaxExchangesInFlight;
}

int CRezarProcessor::WorkerCount()
{
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    return static_cast<int>(m_Workers.size());
}
