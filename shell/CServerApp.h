#pragma once
// The application object: reads the run mode, keeps one instance of each kind per
// machine, prepares the log folder, the merchant parameters, the key store and the
// TLS credentials, has the window built, and releases everything at exit. The window
// system supplies the window through CAppWindowPort.

#include <string>

#include "platform/NamedMutex.h"

inline constexpr const char* kInteractiveMutexName = "Global\\KvtRezarTCPIP_GIFT";
inline constexpr const char* kServiceMutexName = "Global\\KvtRezarTCPIP_GIFT_SERVICE";
inline constexpr const char* kOneInstanceNotice = "Only one instance of KVT Rezar Corvanta may be run at a time!";
inline constexpr const char* kServiceRunningNotice = " The other instance is running as a Service.";
// The lock file in the state folder that keeps a second instance off the same state,
// whichever lock folder its environment names.
inline constexpr const char* kStateLockFileName = "Instance.lock";
inline constexpr const char* kDocumentNotOpenedText = "Failed to open document.";
inline constexpr const char* kTestSettingsText = "Test settings in effect, not for a store: ";
inline constexpr const char* kFormerTestSettingText =
    " is not read: the settings only tests give are environment variables (docs/test-settings.md)";

class CAppWindowPort {
public:
    virtual ~CAppWindowPort() = default;
    // Builds the main window with its view; the view posts itself the start-up.
    virtual bool CreateMainWindow() = 0;
    virtual void ShowMainWindow() = 0;
    virtual void ShowAboutDialog() = 0;
};

class CServerApp {
public:
    CServerApp() = default;
    virtual ~CServerApp();
    CServerApp(const CServerApp&) = delete;
    CServerApp& operator=(const CServerApp&) = delete;

    // true when the main window is up; false ends the process (ExitInstance still runs).
    bool InitInstance(const std::string& commandLine, CAppWindowPort& window);
    // Releases what InitInstance took; returns the exit code given.
    int ExitInstance(int exitCode);
    void OnAppAbout();

    std::string GetDeviceId() const;
    bool StartedAsService() const;
    bool StartedBySupervisor() const;
    bool HoldsInstance() const { return m_StateLock.Held() && m_Mutex.Held(); }

    // Published development key values outside the sandbox: a service with the
    // published parameter secret is refused (false); every other start is warned
    // (logged, on standard error, and shown for a while in the window).
    static bool CheckDevelopmentKeys(bool service);
    // The settings file as loaded: a file that is missing, unreadable or malformed, or
    // a value that cannot be read as its kind, refuses the start (false) with a line
    // naming the file, the name and the value; each name the server does not read is
    // warned about. Both on standard error and in the log; the window shows them too.
    static bool CheckDeploymentSettings(bool service);
    static constexpr int kDevelopmentKeysNoticeMs = 30000;

    // In service mode every notice and progress text also goes to standard error as
    // one line (line breaks become blanks), for the service manager's journal.
    static void WriteServiceLine(const std::string& text);

    // The framework's reading of the command line: its first word that is no option
    // names a document to open; "" when none does. An option starts with '-', or with
    // '/' and holds no other '/' before any '=' ("/started_as_service",
    // "/device_id=[...]"): a word like "/srv/notes" is a path here, not an option.
    static std::string DocumentName(const std::string& commandLine);
    // Whether that document can be opened: a file that can be read. The document
    // holds nothing, so opening it reads nothing from it.
    static bool CanOpenDocument(const std::string& name);

private:
    // The single-instance rule; false when this instance must end.
    bool TakeInstance();
    // Says why a start is refused: on standard error, and in a notice when interactive.
    static void RefuseStart(const std::string& text, bool service);

    platform::NamedMutex m_StateLock;
    platform::NamedMutex m_Mutex;
    CAppWindowPort* m_Window = nullptr;
};

extern CServerApp theApp;
