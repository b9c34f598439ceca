#include "shell/CHeadlessServer.h"

#include <cstdio>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/log/CTrafficLog.h"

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
    GetTrafficLog().Log("Interfaces initialized successfully.");
    return true;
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

void CHeadlessServer::StopInterfaces()
{
    GetTrafficLog().Log("Interfaces Stopped.");
}

int CHeadlessServer::Exit()
{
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
