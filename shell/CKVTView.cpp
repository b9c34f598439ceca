/*
 * Runs the server's start-up, restart and shutdown on the message loop's thread, one sequence at a
 * time. Work reaches the view as posted messages that WindowProc dispatches, and the sequences
 * themselves wait in ways that let further messages in. m_SequenceRunning therefore marks a
 * running sequence, and a close that arrives meanwhile is parked in m_ClosePending and replayed at
 * its end. A start-up that fails leaves its reason in m_StartFailure, which EndFailedServiceStart
 * turns into a process exit in service mode. m_Closed is final: once it is set, closes and setup
 * requests stop nothing a second time.
 */
#include "shell/CKVTView.h"

#include <cerrno>
#include <exception>
#include <ctime>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "server/common/PumpingWait.h"
#include "server/config/COlmsClient.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/host/CRezarExchange.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CSspiProvider.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeOwner.h"
#include "shell/CServerApp.h"
#include "shell/HandleSupervisorRequest.h"

bool g_ParametersRetrieved = false;

namespace {

// Descriptors the lanes leave to the rest of the server: the listener, the journals,
// the log, the parameter download and every host exchange in flight (its socket, its
// name lookup and its thread's events).
constexpr int kFixedDescriptors = 64;
constexpr int kDescriptorsPerExchange = 4;
// Grows with the exchange limit: each further exchange allowed in flight adds 4 descriptors to the
// fixed 64. StartInterfaces hands the sum to the client server before it starts.
constexpr int kDescriptorReserve = kFixedDescriptors + kDescriptorsPerExchange * CRezarProcessor::kMaxExchangesInFlight;
constexpr const char* kLineRequestSent = "Sending Auth Request to Rezar.";
constexpr const char* kLineResponseReceived = "Auth Response Received from Rezar.";

} // namespace

CKVTView::CKVTView(CKVTViewPort& port, platform::MessageLoop& loop) : m_Port(port), m_Loop(loop) {}

CKVTView::~CKVTView()
{
    // Detached first, so that the view is no longer the registered target while its parts go. The
    // timer follows because its callback holds this object.
    SetViewWindow(nullptr);
    StopCaptionTimer();
    // Members are destroyed in reverse order of declaration, so without this reset the client
    // server would outlive the reversal worker, the processor and the traffic list.
    m_ClientServer.reset();
}

void CKVTView::OnInitialUpdate()
{
    // Registered before the start-up is posted, because the workers which that start-up creates
    // post their messages through this target.
    SetViewWindow(this);
    PostViewMessage(WM_APP_START_INTERFACES);
}

void CKVTView::PostViewMessage(int message)
{
    m_Loop.Post([this, message] { WindowProc(message); });
}

int CKVTView::WindowProc(int message)
{
    switch (message) {
    case WM_APP_START_INTERFACES:
        RunSequence(&CKVTView::RunStartInterfaces);
        return 0;
    case WM_APP_REFRESH_STATUS:
        RefreshStatusCaption();
        return 0;
    case WM_APP_STOP_INTERFACES:
        return OnCloseRequest();
    case WM_APP_AUTH_REQUEST_SENT:
        AddTrafficLine(kLineRequestSent);
        return 0;
    case WM_APP_AUTH_RESPONSE_RECEIVED:
        AddTrafficLine(kLineResponseReceived);
        return 0;
    case WM_APP_SHOW_OFFLINE:
        SetCaption(kOfflineCaption);
        return 0;
    default:
        return 0;
    }
}

void CKVTView::RunSequence(void (CKVTView::*sequence)())
{
    // Set around the whole call, since the sequence waits with messages still being served.
    // OnCloseRequest and OnSetupInformation both test it.
    m_SequenceRunning = true;
    (this->*sequence)();
    m_SequenceRunning = false;
    // Runs before the held close is looked at: it steps back when a close is pending, and when it
    // does end the service it sets m_Closed, which skips the block below.
    EndFailedServiceStart();
    // A close that arrived while the sequence waited is served now, after this message.
    if (m_ClosePending && !m_Closed) {
        // Cleared before asking, so that the repeated close starts afresh and finds no sequence
        // running.
        m_ClosePending = false;
        m_Port.CloseMainWindow();
    }
}

void CKVTView::SetProgressText(CTimedMessageBox& box, const std::string& text)
{
    box.SetText(text);
    if (g_RunMode.StartedAsService())
        CServerApp::WriteServiceLine(text);
}

void CKVTView::SetCaption(const std::string& caption)
{
    m_TrafficList.SetCaption(caption);
    m_Port.SetMainCaption(caption);
}

void CKVTView::StartPipeService()
{
    // The name derives from the process id, so a supervisor that knows the process can work out
    // the pipe, and two servers on one machine do not share a name.
    const std::string name = SupervisorPipeName(static_cast<std::int32_t>(::getpid()));
    m_PipeService.SetRestrictAccess(true);
    m_PipeService.SetContext(&m_TrafficList);
    m_PipeService.SetCallback(HandleSupervisorRequest);
    // A pipe that fails to start is only logged; the start-up goes on without it.
    if (!m_PipeService.Start(name))
        GetTrafficLog().Log("Failed to initialize Pipe Server. Interface return code: %d.", errno);
}

// Returns 0 on success and failure alike, so callers can't learn the outcome from the result. The
// steps go from the inside out: parameters, reversal worker, host processor and last the lanes'
// server, so that no lane is accepted before what answers it is running.
int CKVTView::StartInterfaces()
{
    // A restart must not inherit the reason of an earlier failed start, which
    // EndFailedServiceStart would act on.
    m_StartFailure.clear();
    PostViewMessage(WM_APP_SHOW_OFFLINE);
    if (g_RunMode.StartedBySupervisor())
        StartPipeService();

    CTimedMessageBox box;
    box.Create();
    m_Port.SetWaitCursor(true);
    m_Loop.Pause(50);
    const bool quiet = g_RunMode.StartedAsService();

    // The sequence's end on every path: the box goes and the window is enabled again.
    struct End {
        CKVTView& view;
        CTimedMessageBox& box;
        // The object is declared after the box, so this destructor runs while the box still
        // exists, on early returns as well.
        ~End()
        {
            view.m_Port.SetWaitCursor(false);
            box.DestroyWindow();
        }
    } end{*this, box};

    if (!g_ParametersRetrieved) {
        SetProgressText(box, "Retrieving Parameters ...");
        // Set before the download and kept whatever its outcome, so a restart in the same process
        // goes straight to the settings check.
        g_ParametersRetrieved = true;
        RetrieveParametersOnce();
    }
    // Nothing has been stopped at this point, so the failure is recorded with false and
    // EndFailedServiceStart runs the shutdown itself.
    if (!CheckParamSettings())
        return StartFailed("the merchant parameters did not pass the settings check", false);
    g_ServerContext.m_Transactions.Clear();
    // The parameter decides only the progress text here; the processor below is started either
    // way.
    if (g_ProtectedStore.GetParams().GetParamValue(kParamNoConnectOnStartup) != "Y")
        SetProgressText(box, "Attempting to Connect to REZAR/RIVUDODIV ...");

    SetProgressText(box, "Starting the Server Transaction Reversal Thread ...");
    if (!StartReversalWorker()) {
        ShowTimedNotice("Failed to Server Transaction Reversal Thread!", true, quiet, 0);
        return StartFailed("Failed to Server Transaction Reversal Thread!", false);
    }

    SetProgressText(box, "Starting the Main Worker Thread ...");
    g_ServerContext.m_ReplyTimeoutMs = g_TestSettings.Get(kTestReplyTimeoutMs, 0, CRezarExchange::kReplyTimeoutMs);
    g_ExchangeOwner.SetPauses(g_TestSettings.Get(kTestReversalPauseMs, 0, CExchangeOwner::kFirstPauseMs),
                              g_TestSettings.Get(kTestReversalLongestPauseMs, 0, CExchangeOwner::kLongestPauseMs));
    g_ExchangeOwner.SetGiveUpAfter(g_TestSettings.Get(kTestReversalGiveUpAfterMs, 0, CExchangeOwner::kGiveUpAfterMs));
    // Repeats until the processor starts or the answer is No. An operator's box defaults to Yes,
    // so an unanswered one tries again. If a stop request arrives while it is open, the box takes
    // that Yes, Start is tried once more, and on failure the next round is unasked and ends with
    // No.
    while (!m_RezarProcessor.Start()) {
        const std::string status = m_RezarProcessor.GetStatusText();
        if (quiet)
            CServerApp::WriteServiceLine(status);
        // Told to stop, it gives up at once, as a service does.
        const bool unasked = quiet || m_StopRequested;
        if (AskTimed(status + "\r\n   Retry?", unasked, unasked ? kIdNo : kIdYes, 0) == kIdNo) {
            StopInterfaces();
            return StartFailed(status, true);
        }
    }

    SetProgressText(box, "Initializing Client TCP/IP Interface....");
    if (!m_ClientServer) {
        try {
            m_ClientServer = CreateClientServer();
        } catch (const std::exception&) {
            // Out of memory or of the descriptors its events need: no server.
            m_ClientServer.reset();
        }
        if (!m_ClientServer) {
            StopInterfaces();
            ShowTimedNotice("Failed to Allocate memory for TCP/IP Server!", true, quiet, 0);
            return 0;
        }
    }
    m_ClientServer->SetMaxConnections(CClientTcpServer::kMaxConnections);
    m_ClientServer->SetDescriptorReserve(kDescriptorReserve);
    const int result = m_ClientServer->Start();
    if (result != 0) {
        ShowTimedNotice("Failed to start TCP/IP Server(9100)!", false, quiet, 0);
        // Dropped before StopInterfaces, which then skips all lane steps, including the grace
        // period, and stops just the reversal worker and the processor.
        m_ClientServer.reset();
        StopInterfaces();
        GetTrafficLog().Log("Failed to initialize TCP/IP Server (9100) interface return code: %d.", result);
        return StartFailed("Failed to start TCP/IP Server(9100)! (return code " + std::to_string(result) + ")", true);
    }
    GetTrafficLog().Log("TCP/IP Server (9100) initialized successfully.");
    // Started only once the server exists, because the refresh reads its connection count.
    StartCaptionTimer();
    GetTrafficLog().Log("Interfaces initialized successfully.");
    // The port is asked of the running server, not taken from the settings, because a configured 0
    // lets the system choose one.
    if (quiet)
        CServerApp::WriteServiceLine("Interfaces initialized successfully; lanes are served on port " +
                                     std::to_string(m_ClientServer->ListeningPort()) + ".");
    return 0;
}

// Only records the failure; ending the process is left to EndFailedServiceStart, after the
// sequence has returned. Pass true for stopped when StopInterfaces has already run, or it would
// run twice.
int CKVTView::StartFailed(const std::string& reason, bool stopped)
{
    m_StartFailure = reason;
    m_StartFailureStopped = stopped;
    return 0;
}

void CKVTView::EndFailedServiceStart()
{
    // A stop asked for meanwhile takes the ordinary close, which ends the process well.
    if (m_StartFailure.empty() || !g_RunMode.StartedAsService() || m_Closed || m_ClosePending)
        return;
    // Nothing serves the lanes: a service that stayed up would look healthy to its
    // manager, which restarts only a process that ended with a failure.
    // Written even past the day's limit, and on standard error for the service manager.
    GetTrafficLog().LogForOperator("Start-up failed: %s - no lane is served; the service ends with exit code %d.",
                                   m_StartFailure.c_str(), kStartFailedExitCode);
    // The shutdown below waits too, so a close arriving now must be held and not start a second
    // one.
    m_SequenceRunning = true;
    if (!m_StartFailureStopped)
        StopInterfaces();
    if (g_RunMode.StartedBySupervisor())
        m_PipeService.Stop();
    m_SequenceRunning = false;
    // From here a close request answers 0 at once, without another shutdown.
    m_Closed = true;
    m_Loop.Quit(kStartFailedExitCode);
}

void CKVTView::RetrieveParametersOnce()
{
    COlmsClient client(g_SspiProvider.GetCredential());
    client.SetCancelEvent(&g_ServerContext.m_Cancel);
    // The thread works on the local client by reference, so this method must not return before
    // Join once the thread has been resumed.
    platform::Thread worker([&client] { DownloadParametersThread(&client); });
    if (!worker.Resume())
        return;
    const uint64_t started = platform::TickCount();
    platform::Event* handles[] = {&worker.Ended()};
    if (PumpingWait(1, handles) != 0) {
        // The quit came first: end the download before the client it uses goes.
        g_ServerContext.m_Cancel.Set();
    }
    // Needed on both paths: after a cancel the thread may still be using the client, and the
    // outcome is read only when it has finished.
    worker.Join();
    // The design leaves the outcome to the settings check; the operator and the
    // service's journal still learn why no parameters came, or why they came late.
    const std::string outcome = client.OutcomeLine(platform::TickCount() - started);
    if (!outcome.empty()) {
        GetTrafficLog().Log("%s", outcome.c_str());
        CServerApp::WriteServiceLine(outcome);
    }
}

// Also serves a start-up that broke off halfway, so the client server may be null and the workers
// may never have started. New lanes are refused first, then the workers stop, and existing lanes
// are waited for last, so that they can still receive the outcome of their exchanges.
void CKVTView::StopInterfaces()
{
    StopCaptionTimer();
    CTimedMessageBox box;
    box.Create();
    m_Port.SetWaitCursor(true);
    const bool quiet = g_RunMode.StartedAsService();

    SetProgressText(box, "Stopping New Client Connections ...");
    if (m_ClientServer && StopAcceptingClients() == 1)
        ShowTimedNotice("Error Stopping TCP/IP Accept thread!", true, quiet, 0);

    SetProgressText(box, "Shutting down the Server Transaction Reversal Thread ...");
    m_ReversalWorker.Stop();

    SetProgressText(box, "Shutting down REZAR Interface ...");
    // Ends waiting exchanges as time-outs; their reversals stay queued and journalled.
    m_RezarProcessor.Stop();

    SetProgressText(box, "Shutting down Clients...");
    if (m_ClientServer) {
        // Every connection tells its lane the system goes off line and closes; the
        // grace period lets late ones finish too.
        m_ClientServer->SetGoingOffLine(1);
        // Has no time limit: the grace period starts only when the count has reached zero.
        while (m_ClientServer->ConnectionCount() != 0)
            m_Loop.Pause(kClientPollMs);
        const uint64_t graceStart = platform::TickCount();
        const int graceMs = g_TestSettings.Get(kTestClientGraceMs, kClientGraceMs, kClientGraceMs);
        // With 5000 ms of grace and pauses of 500 ms this makes about ten rounds when no lane
        // returns. A lane that connects late is waited for by the inner loop even beyond the grace
        // period. A setting of 0 skips the loop entirely.
        while (platform::TickCount() - graceStart < static_cast<uint64_t>(graceMs)) {
            while (m_ClientServer->ConnectionCount() > 0)
                m_Loop.Pause(kClientPollMs);
            m_Loop.Pause(kClientPollMs);
        }
        m_ClientServer.reset();
    }
    // Last, with the lanes gone: host answers nobody can be given any more.
    g_ExchangeOwner.ReverseUndelivered();
    GetTrafficLog().Log("Interfaces Stopped.");

    m_Port.SetWaitCursor(false);
    box.DestroyWindow();
}

int CKVTView::OnCloseRequest()
{
    // Tested before m_Closed and before any question: the running sequence is left to finish, and
    // its end asks for the close again.
    if (m_SequenceRunning) {
        m_ClosePending = true;
        return 1;
    }
    if (m_Closed)
        return 0;
    // One close at a time: the one whose question is open decides.
    if (m_CloseRunning)
        return 1;
    const bool quiet = g_RunMode.StartedAsService() || m_StopRequested;
    // The question box lets messages through, so a second close can arrive while it is open; this
    // flag turns that one away.
    m_CloseRunning = true;
    // The question is asked only while lanes are connected. In quiet mode its answer is Yes, so
    // the close goes ahead.
    const bool declined =
        m_ClientServer && m_ClientServer->ConnectionCount() != 0 &&
        AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", quiet, kIdYes, 0) ==
            kIdNo;
    m_CloseRunning = false;
    if (declined)
        return 1;
    m_SequenceRunning = true;
    StopInterfaces();
    if (g_RunMode.StartedBySupervisor())
        m_PipeService.Stop();
    m_SequenceRunning = false;
    // A close held during this shutdown is satisfied by it and needs no replay.
    m_ClosePending = false;
    m_Closed = true;
    return 0;
}

bool CKVTView::GoesToTray() const
{
    return g_ProtectedStore.GetParams().GetParamValue(kParamTrayWhenMinimized) == "Y";
}

void CKVTView::OnStopRequest()
{
    // Only changes how later questions are answered; the close itself has to be requested
    // separately.
    m_StopRequested = true;
    CTimedMessageBox::SetUnattended(true);
}

void CKVTView::OnSetupInformation()
{
    if (m_SequenceRunning || m_Closed)
        return;
    // A close that ran while the dialog was open has stopped everything for good.
    if (m_Port.RunSetupDialog() && !m_Closed)
        RestartInterfaces();
}

void CKVTView::RestartInterfaces()
{
    // One span covers both halves, so a close that arrives between stop and start can't slip in.
    // The ending below repeats that of RunSequence, in the same order.
    m_SequenceRunning = true;
    StopInterfaces();
    StartInterfaces();
    m_SequenceRunning = false;
    EndFailedServiceStart();
    if (m_ClosePending && !m_Closed) {
        m_ClosePending = false;
        m_Port.CloseMainWindow();
    }
}

// For 3 requests, 2 sockets and the time 14:05:09 the caption contains "#Requests-> 3
// #Sockets-> 2     14:05:09".
std::string CKVTView::RunningCaption(int requests, int sockets, const std::string& time)
{
    return FormatText("  Corvanta XML 5.0 (Rezar) #Requests-> %d    #Sockets-> %d     %s%s", requests, sockets,
                      time.c_str(), "");
}

void CKVTView::RefreshStatusCaption()
{
    const std::tm now = platform::LocalTime();
    char time[16];
    std::strftime(time, sizeof time, "%H:%M:%S", &now);
    const int requests = static_cast<int>(g_ServerContext.m_Transactions.Count());
    // A refresh posted before the shutdown can be served after the server is gone; the caption
    // then stays as it is.
    if (!m_ClientServer)
        return;
    SetCaption(RunningCaption(requests, m_ClientServer->ConnectionCount(), time));
}

void CKVTView::AddTrafficLine(const std::string& text)
{
    m_TrafficList.AddLine(text);
    m_Port.RowsChanged();
}

void CKVTView::StartCaptionTimer()
{
    m_Loop.SetTimer(kCaptionTimerId, kCaptionTimerMs, [this] { TimerProc(); });
    m_CaptionTimerRunning = true;
}

void CKVTView::StopCaptionTimer()
{
    m_Loop.KillTimer(kCaptionTimerId);
    m_CaptionTimerRunning = false;
}

void CKVTView::TimerProc()
{
    // Posted, so that the timer's refresh takes the same path through WindowProc as one asked for
    // by another thread.
    PostViewMessage(WM_APP_REFRESH_STATUS);
}

std::unique_ptr<CClientTcpServer> CKVTView::CreateClientServer()
{
    return std::make_unique<CClientTcpServer>(g_ServerContext, g_ExchangeOwner, ClientServerLimits());
}

bool CKVTView::StartReversalWorker()
{
    return m_ReversalWorker.Start();
}

int CKVTView::StopAcceptingClients()
{
    // Needs an existing client server; StopInterfaces tests the pointer before calling.
    return m_ClientServer->StopAccepting();
}

CClientServerLimits CKVTView::ClientServerLimits()
{
    CClientServerLimits limits;
    // 0 takes any free port.
    const int port = g_TestSettings.Get(kTestClientPort, -1, 65535);
    // The fallback -1 means no port was set and keeps the default, which leaves 0 free as a real
    // value. The upper bound of 65535 makes the cast lossless.
    if (port >= 0)
        limits.m_Port = static_cast<unsigned short>(port);
    limits.m_LoginsPerAddress = static_cast<int>(g_DeploymentSettings.GetNumber(
        kSettingLaneLoginsPerAddress, limits.m_LoginsPerAddress, 1, CClientTcpServer::kMaxConnections));
    return limits;
}
