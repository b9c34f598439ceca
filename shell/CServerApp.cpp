#include "shell/CServerApp.h"

#include <cstdio>

#include "platform/Descriptors.h"
#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CSspiProvider.h"

CServerApp::~CServerApp() = default;

void CServerApp::WriteServiceLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (lineBreak) {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    line += '\n';
    // One write, so lines of several threads never mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string CServerApp::GetDeviceId() const
{
    return g_RunMode.GetDeviceId();
}

bool CServerApp::StartedAsService() const
{
    return g_RunMode.StartedAsService();
}

bool CServerApp::StartedBySupervisor() const
{
    return g_RunMode.StartedBySupervisor();
}

bool CServerApp::TakeInstance()
{
    const bool service = g_RunMode.StartedAsService();
    const char* own = service ? kServiceMutexName : kInteractiveMutexName;
    const char* other = service ? kInteractiveMutexName : kServiceMutexName;
    const bool taken = m_Mutex.Take(own);
    bool conflict = false;
    bool serviceConflict = false;
    if (taken) {
        platform::NamedMutex probe;
        conflict = !probe.Take(other);
        serviceConflict = conflict && !service;
    }
    if (taken && !conflict)
        return true;
    m_Mutex.Release();
    if (!service)
        ShowTimedNotice(std::string(kOneInstanceNotice) + (serviceConflict ? kServiceRunningNotice : ""), false,
                        false, 0);
    return false;
}

bool CServerApp::InitInstance(const std::string& commandLine, CAppWindowPort& window)
{
    m_Window = &window;
    // Hundreds of lanes and host links need more descriptors than the usual soft
    // limit allows; the hard limit is ours to take.
    platform::RaiseOpenFileLimit();

    // 1-2. Run mode, before anything else reads it.
    const bool usable = g_RunMode.SetFromCommandLine(commandLine);
    const bool quiet = g_RunMode.StartedAsService();
    if (quiet)
        SetQuietNoticeEcho(&CServerApp::WriteServiceLine);
    if (!usable) {
        ShowTimedNotice("Steerwell Device Id is missing from command line!", false, quiet, 0);
        return false;
    }

    // 3. One instance of each kind, and never both kinds at once.
    if (!TakeInstance())
        return false;

    // 5. Log folder; without it the server runs but logs nothing.
    if (!platform::MakeFolder(kLogFolder, 0750))
        ShowTimedNotice("Unable to create Log Zuvoreviy - logging disabled!", false, quiet, 0);

    // What the deployment decides (host names, CA file, key texts).
    g_DeploymentSettings.Load(platform::ConfigFolder());
    GetTrafficLog().SetDayLimit(g_DeploymentSettings.GetNumber(kSettingLogDayLimitMb, kDefaultLogDayLimitBytes >> 20,
                                                                1, 1L << 20) << 20);

    // 6. Merchant parameters; the defaults are stored when nothing readable is there,
    // and the start-up check decides later whether the interfaces may start.
    g_ProtectedStore.LoadParams();

    // 7. The installation random value, drawn and stored on the first run.
    if (!g_ProtectedStore.LoadInstallationRandom()) {
        ShowTimedNotice("Failed ->" + g_ProtectedStore.GetLastStatus().text, true, quiet, 0);
        return false;
    }

    // 8-9. Key store and TLS credentials.
    if (!g_CryptoKeyStore.Start()) {
        g_CryptoKeyStore.Stop();
        ShowTimedNotice("Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!",
                        true, quiet, 0);
        return false;
    }
    if (!g_SspiProvider.Init()) {
        g_SspiProvider.Release();
        ShowTimedNotice("Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!", true,
                        quiet, 0);
        return false;
    }

    // 10-11. The window; its view posts itself the start-up.
    if (!window.CreateMainWindow())
        return false;
    window.ShowMainWindow();

    GetTrafficLog().Log("Server Startup: %s %s - %s", "Rezar", "Corvanta", "TL 5.05");
    return true;
}

int CServerApp::ExitInstance(int exitCode)
{
    // Only now: the last worker that used them has been joined by the view.
    g_SspiProvider.Release();
    g_CryptoKeyStore.Stop();
    // An instance refused at the door never ran: the running one's log is not its own.
    const bool ran = m_Mutex.Held();
    m_Mutex.Release();
    if (ran)
        GetTrafficLog().Log("Server Shutdown . . .");
    // Last: every line above must still reach the file.
    GetTrafficLog().Stop();
    SetQuietNoticeEcho(nullptr);
    return exitCode;
}

void CServerApp::OnAppAbout()
{
    if (m_Window != nullptr)
        m_Window->ShowAboutDialog();
}
