#include "shell/CHeadlessServer.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Thread.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/PumpingWait.h"
#include "server/config/COlmsClient.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/host/CRezarExchange.h"
#include "server/common/ShutdownEvent.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CSspiProvider.h"
#include "server/queue/CTransactionTable.h"

bool g_ParametersRetrieved = false;

CHeadlessServer::CHeadlessServer(platform::MessageLoop& loop) : m_Loop(loop) {}

int CHeadlessServer::Run(const std::string& commandLine)
{
    platform::MessageLoop::SetCurrent(&m_Loop);
    if (Start(commandLine)) {
        m_Loop.Post([this] { OnStartup(); });
        m_ExitCode = m_Loop.Run();
    } else {
        m_ExitCode = 1;
    }
    const int code = Exit();
    platform::MessageLoop::SetCurrent(nullptr);
    return code;
}

bool CHeadlessServer::Start(const std::string& commandLine)
{
    // 1. Run mode, before anything else reads it.
    if (!g_RunMode.SetFromCommandLine(commandLine)) {
        Notice("Steerwell Device Id is missing from command line!", false);
        return false;
    }

    // 2. Log folder; without it the server runs but logs nothing.
    if (!platform::MakeFolder(kLogFolder, 0750))
        Notice("Unable to create Log Zuvoreviy - logging disabled!", false);

    // 3. What the deployment decides (host names, CA file, key texts).
    g_DeploymentSettings.Load(platform::ConfigFolder());

    // 4. Merchant parameters; the defaults are stored when nothing readable is there,
    // and the start-up check decides later whether the interfaces may start.
    g_ProtectedStore.LoadParams();

    // 5. The installation random value, drawn and stored on the first run.
    if (!g_ProtectedStore.LoadInstallationRandom()) {
        Notice("Failed ->" + g_ProtectedStore.GetLastStatus().text, true);
        return false;
    }

    // 6. Key store and TLS credentials.
    if (!g_CryptoKeyStore.Start()) {
        g_CryptoKeyStore.Stop();
        Notice("Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!", true);
        return false;
    }
    if (!g_SspiProvider.Init()) {
        g_SspiProvider.Release();
        Notice("Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!", true);
        return false;
    }

    GetTrafficLog().Log("Server Startup: %s %s - %s", "Rezar", "Corvanta", "TL 5.05");
    return true;
}

void CHeadlessServer::OnStartup()
{
    m_SequenceRunning = true;
    StartInterfaces();
    m_SequenceRunning = false;
    // A close that arrived while the sequence waited is served now.
    if (m_ClosePending)
        OnClose();
}

bool CHeadlessServer::StartInterfaces()
{
    // One download per run; a restart checks what is stored without a new one.
    if (!g_ParametersRetrieved) {
        g_ParametersRetrieved = true;
        RetrieveParametersOnce();
    }
    if (!CheckParamSettings())
        return false;
    g_TransactionTable.Clear();

    if (!m_ReversalWorker.Start()) {
        Notice("Failed to Server Transaction Reversal Thread!", true);
        return false;
    }
    CRezarExchange::SetReplyTimeout(TestSetting("TEST_REPLY_TIMEOUT_MS", 0, CRezarExchange::kReplyTimeoutMs));
    if (!m_RezarProcessor.Start()) {
        // No operator stands behind a headless server to answer "Retry?": it gives up
        // as a service does, and says why.
        Notice(m_RezarProcessor.GetStatusText(), true);
        StopInterfaces();
        m_Loop.Quit(1);
        return false;
    }

    if (!m_ClientServer)
        m_ClientServer = std::make_unique<CClientTcpServer>(ClientServerLimits());
    m_ClientServer->SetMaxConnections(CClientTcpServer::kMaxConnections);
    const int result = m_ClientServer->Start();
    if (result != 0) {
        Notice("Failed to start TCP/IP Server(9100)!", false);
        m_ClientServer.reset();
        StopInterfaces();
        GetTrafficLog().Log("Failed to initialize TCP/IP Server (9100) interface return code: %d.", result);
        return false;
    }
    GetTrafficLog().Log("TCP/IP Server (9100) initialized successfully.");

    GetTrafficLog().Log("Interfaces initialized successfully.");
    return true;
}

void CHeadlessServer::RetrieveParametersOnce()
{
    COlmsClient client(g_SspiProvider.GetCredential());
    platform::Thread worker([&client] { DownloadParametersThread(&client); });
    if (!worker.Resume())
        return;
    platform::Event* handles[] = {&worker.Ended()};
    if (PumpingWait(1, handles) != 0) {
        // The quit came first: end the download before the client it uses goes.
        g_ShutdownEvent.Set();
    }
    worker.Join();
}

void CHeadlessServer::RequestClose()
{
    m_Loop.Post([this] { OnClose(); });
}

void CHeadlessServer::OnClose()
{
    if (m_SequenceRunning) {
        m_ClosePending = true;
        return;
    }
    m_ClosePending = false;
    if (m_Closed)
        return;
    m_Closed = true;
    m_SequenceRunning = true;
    StopInterfaces();
    m_SequenceRunning = false;
    m_Loop.Quit(0);
}

int CHeadlessServer::TestSetting(const char* name, int fallback, int highest)
{
    const std::string text = g_DeploymentSettings.Get(name);
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const int value = std::stoi(text);
    return value <= highest ? value : fallback;
}

CClientServerLimits CHeadlessServer::ClientServerLimits()
{
    CClientServerLimits limits;
    const int port = TestSetting("TEST_CLIENT_PORT", limits.m_Port, 65535);
    if (port > 0)
        limits.m_Port = static_cast<unsigned short>(port);
    return limits;
}

void CHeadlessServer::StopInterfaces()
{
    if (m_ClientServer && m_ClientServer->StopAccepting() == 1)
        Notice("Error Stopping TCP/IP Accept thread!", true);
    m_ReversalWorker.Stop();
    // Ends waiting exchanges as time-outs; their reversals stay queued and journalled.
    m_RezarProcessor.Stop();
    if (m_ClientServer) {
        // Every connection tells its lane the system goes off line and closes; the
        // grace period lets late ones finish too.
        m_ClientServer->SetGoingOffLine(1);
        while (m_ClientServer->ConnectionCount() != 0)
            platform::SleepMs(kClientPollMs);
        const uint64_t graceStart = platform::TickCount();
        const int graceMs = TestSetting("TEST_CLIENT_GRACE_MS", kClientGraceMs, kClientGraceMs);
        while (platform::TickCount() - graceStart < static_cast<uint64_t>(graceMs)) {
            while (m_ClientServer->ConnectionCount() > 0)
                platform::SleepMs(kClientPollMs);
            platform::SleepMs(kClientPollMs);
        }
        m_ClientServer.reset();
    }
    // Last, with the lanes gone: host answers nobody can be given any more.
    CReversalWorker::ReverseUndelivered();
    GetTrafficLog().Log("Interfaces Stopped.");
}

int CHeadlessServer::Exit()
{
    // Only now: the last worker that used them has been joined by StopInterfaces.
    g_SspiProvider.Release();
    g_CryptoKeyStore.Stop();
    GetTrafficLog().Log("Server Shutdown . . .");
    // Last: every line above must still reach the file.
    GetTrafficLog().Stop();
    return m_ExitCode;
}

void CHeadlessServer::Notice(const std::string& text, bool logged)
{
    if (!g_RunMode.StartedAsService())
        std::fprintf(stderr, "%s\n", text.c_str());
    if (logged)
        GetTrafficLog().Log("%s", text.c_str());
}
