#include "shell/CServerApp.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptors.h"
#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/config/PublishedKeys.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CSspiProvider.h"
#include "shell/SettingsFileCheck.h"

namespace {

// The key maker as this installation has it: beside the program where it was installed,
// else the source tree's.
std::string KeyMakerCommand()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        const std::string program(path, static_cast<std::size_t>(length));
        const std::string beside = program.substr(0, program.rfind('/') + 1) + "make-keys.sh";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return "scripts/make-keys.sh";
}

} // namespace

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

void CServerApp::RefuseStart(const std::string& text, bool service)
{
    // Both kinds say it on standard error, so that a refused start is never silent;
    // only the window shows it and waits for the operator.
    WriteServiceLine(text);
    if (!service)
        ShowTimedNotice(text, false, false, 0);
}

bool CServerApp::TakeInstance()
{
    const bool service = g_RunMode.StartedAsService();
    // First the state folder itself, before anything in it is read or written: two
    // instances on one state would both reverse what the other has under way. The
    // lock folder of the environment cannot tell them apart, since another
    // environment names another one.
    const std::string state = platform::StateFolder();
    if (!m_StateLock.TakeIn(state, kStateLockFileName)) {
        RefuseStart(m_StateLock.Refusal().empty()
                        ? std::string(kOneInstanceNotice) + " Another instance uses the state folder " + state + "."
                        : "Unable to take the single-instance lock: " + m_StateLock.Refusal()
                              + "; the server does not start.",
                    service);
        return false;
    }
    const char* own = service ? kServiceMutexName : kInteractiveMutexName;
    const char* other = service ? kInteractiveMutexName : kServiceMutexName;
    const bool taken = m_Mutex.Take(own);
    std::string refusal = m_Mutex.Refusal();
    bool conflict = false;
    if (taken) {
        platform::NamedMutex probe;
        conflict = !probe.Take(other);
        refusal = probe.Refusal();
    }
    if (taken && !conflict)
        return true;
    m_Mutex.Release();
    m_StateLock.Release();
    // A lock that cannot be trusted is not another instance: say what is wrong with it.
    std::string text;
    if (!refusal.empty())
        text = "Unable to take the single-instance lock: " + refusal + "; the server does not start.";
    else
        text = std::string(kOneInstanceNotice) + (taken && !service ? kServiceRunningNotice : "");
    RefuseStart(text, service);
    return false;
}

bool CServerApp::CheckDevelopmentKeys(bool service)
{
    if (g_DeploymentSettings.IsSandbox())
        return true;
    const CPublishedKeys published = FindPublishedKeys(g_DeploymentSettings);
    if (!published.Any())
        return true;
    const std::string what = "keys.conf holds the published development " + published.Names() +
                             " of deploy/keys.conf.example: the state folder alone opens " +
                             (published.paramStoreSecret && published.tripleDesParts
                                  ? "the merchant parameters and the journals"
                                  : published.paramStoreSecret ? "the merchant parameters" : "the journals");
    const std::string keys = g_DeploymentSettings.KeysPath().empty() ? "keys.conf" : g_DeploymentSettings.KeysPath();
    // The parameter secret costs nothing to replace (the parameters are downloaded
    // again), so a service never runs on it. The 3DES parts seal the journals, whose
    // queued reversals a new key would strand: they are only warned about.
    if (service && published.paramStoreSecret) {
        ShowTimedNotice("Refused: " + what + ". Make a fresh PARAM_STORE_SECRET with " + KeyMakerCommand() + " " +
                            keys + " (a development sandbox says SANDBOX=yes in corvanta.conf).",
                        true, true, 0);
        return false;
    }
    // Only --journal-key replaces 3DES parts in a file that exists.
    const std::string warning =
        "Warning: " + what + ". " +
        (published.tripleDesParts ? "Once the server has stopped with no reversal queued, " + KeyMakerCommand() +
                                        " --journal-key " + keys + " replaces them."
                                  : KeyMakerCommand() + " " + keys + " replaces it.");
    if (!service)
        WriteServiceLine(warning);
    ShowTimedNotice(warning, true, service, service ? 0 : kDevelopmentKeysNoticeMs);
    return true;
}

bool CServerApp::CheckDeploymentSettings(bool service)
{
    const CSettingsFileCheck check = CheckSettingsFile(g_DeploymentSettings);
    std::string warnings;
    for (const std::string& warning : check.warnings) {
        if (service) {
            ShowTimedNotice(warning, true, true, 0);
        } else {
            WriteServiceLine(warning);
            GetTrafficLog().Log("%s", warning.c_str());
            warnings += (warnings.empty() ? "" : "\r\n") + warning;
        }
    }
    if (!warnings.empty())
        ShowTimedNotice(warnings, false, false, kDevelopmentKeysNoticeMs);
    if (check.refusal.empty())
        return true;
    if (!service)
        WriteServiceLine(check.refusal);
    ShowTimedNotice(check.refusal, true, service, 0);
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
    if (quiet) {
        SetQuietNoticeEcho(&CServerApp::WriteServiceLine);
        GetTrafficLog().SetOperatorEcho(&CServerApp::WriteServiceLine);
    }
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
    if (!CheckDeploymentSettings(quiet))
        return false;
    // A server that runs with a test's settings says so wherever anyone looks.
    g_TestSettings.LoadFromEnvironment();
    const std::string testSettings = g_TestSettings.InEffect();
    if (!testSettings.empty()) {
        WriteServiceLine(kTestSettingsText + testSettings);
        GetTrafficLog().Log("%s%s", kTestSettingsText, testSettings.c_str());
    }
    // A deployment that once moved its lanes with such a line learns why they are back on 9100.
    for (const std::string& name : CTestSettings::FormerFileNames()) {
        if (g_DeploymentSettings.Get(name).empty())
            continue;
        const std::string line = "corvanta.conf: " + name + kFormerTestSettingText;
        WriteServiceLine(line);
        GetTrafficLog().Log("%s", line.c_str());
    }
    if (!CheckDevelopmentKeys(quiet))
        return false;
    GetTrafficLog().SetDayLimit(g_DeploymentSettings.GetNumber(kSettingLogDayLimitMb, kDefaultLogDayLimitBytes >> 20,
                                                                1, kLogDayLimitMbHighest) << 20);

    // 6. Merchant parameters; the defaults are stored when nothing readable is there,
    // and the start-up check decides later whether the interfaces may start.
    const CStoreStatus before = g_ProtectedStore.GetLastStatus();
    g_ProtectedStore.LoadParams();
    const CStoreStatus after = g_ProtectedStore.GetLastStatus();
    // The store logs its failures; a service's journal must see them too.
    if (quiet && (after.code != before.code || after.text != before.text))
        WriteServiceLine("Failed -> " + after.text);

    // 7. The installation random value, drawn and stored on the first run.
    if (!g_ProtectedStore.LoadInstallationRandom()) {
        ShowTimedNotice("Failed ->" + g_ProtectedStore.GetLastStatus().text, true, quiet, 0);
        return false;
    }

    // 8-9. Key store and TLS credentials.
    if (!g_CryptoKeyStore.Start()) {
        g_CryptoKeyStore.Stop();
        // The store logged which key setting it could not use; the operator and the
        // service's journal learn it before the verdict.
        const std::string cause = g_CryptoKeyStore.SettingsProblem();
        if (!cause.empty()) {
            if (!quiet)
                WriteServiceLine(cause);
            ShowTimedNotice(cause, false, quiet, 0);
        }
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

    // 10-11. The window, with the document the command line names (an empty one when
    // it names none); its view posts itself the start-up.
    const std::string document = DocumentName(commandLine);
    if (!document.empty() && !CanOpenDocument(document)) {
        ShowTimedNotice(document + "\r\n" + kDocumentNotOpenedText, false, quiet, 0);
        return false;
    }
    if (!window.CreateMainWindow())
        return false;
    window.ShowMainWindow();

    GetTrafficLog().Log("Server Startup: %s %s - %s", "Rezar", "Corvanta", "TL 5.05");
    return true;
}

std::string CServerApp::DocumentName(const std::string& commandLine)
{
    std::size_t at = 0;
    while (at < commandLine.size()) {
        const std::size_t start = commandLine.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        std::size_t end = commandLine.find(' ', start);
        if (end == std::string::npos)
            end = commandLine.size();
        const std::string word = commandLine.substr(start, end - start);
        const bool option =
            word[0] == '-' || (word[0] == '/' && word.substr(0, word.find('=')).find('/', 1) == std::string::npos);
        if (!option)
            return word;
        at = end;
    }
    return std::string();
}

bool CServerApp::CanOpenDocument(const std::string& name)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

int CServerApp::ExitInstance(int exitCode)
{
    // Only now: the last worker that used them has been joined by the view.
    g_SspiProvider.Release();
    g_CryptoKeyStore.Stop();
    // An instance refused at the door never ran: the running one's log is not its own.
    const bool ran = HoldsInstance();
    m_Mutex.Release();
    m_StateLock.Release();
    if (ran)
        GetTrafficLog().Log("Server Shutdown . . .");
    // Last: every line above must still reach the file.
    GetTrafficLog().Stop();
    SetQuietNoticeEcho(nullptr);
    GetTrafficLog().SetOperatorEcho(nullptr);
    return exitCode;
}

void CServerApp::OnAppAbout()
{
    if (m_Window != nullptr)
        m_Window->ShowAboutDialog();
}
