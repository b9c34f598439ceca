#pragma once
// Runs a built program (the server) as a child process in a private working folder,
// with its own settings and state folders, as a service unit would; reads its logs.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class CTestProgram {
public:
    CTestProgram(std::string program, std::string workFolder);
    // Kills a child that is still running.
    ~CTestProgram();
    CTestProgram(const CTestProgram&) = delete;
    CTestProgram& operator=(const CTestProgram&) = delete;

    // Starts the program with the arguments; its standard error goes to
    // <work>/stderr.txt (appended to, so a restart keeps what the run before said).
    bool Launch(const std::vector<std::string>& args, const std::string& configFolder,
                const std::string& stateFolder);
    // The folder of the single-instance locks (default: <work>/run, private to this
    // program); programs given the same folder count as one machine.
    void SetRuntimeFolder(const std::string& folder) { m_RuntimeFolder = folder; }
    // The X display the program's window opens on (default: none, the window is drawn
    // nowhere).
    void SetDisplay(const std::string& display) { m_Display = display; }
    // The folder of the supervisor pipes (default: <work>/pipes).
    std::string PipeFolder() const { return m_Work + "/pipes"; }
    pid_t Pid() const { return m_Pid; }
    bool Signal(int signal) const;
    // The exit status (128 + signal when killed), or -1 when it did not end in time.
    int WaitForExit(int timeoutMs = 30000);
    bool Running() const { return m_Pid > 0; }
    // The soft open-file limit the program starts with (the hard one stays); 0 keeps
    // this process's.
    void SetSoftOpenFileLimit(unsigned long limit) { m_SoftOpenFiles = limit; }
    // Test settings by name without their prefix (kTestClientPort ...), given to the
    // program's environment at the next launch.
    void SetTestSettings(std::map<std::string, std::string> settings) { m_TestSettings = std::move(settings); }
    // The lanes on any free port and a short grace at shutdown: what most tests need.
    static std::map<std::string, std::string> QuickLaneSettings();

    // Every log file of the run, in name order (a run across midnight has two).
    std::string LogText() const;
    int LogCount(const std::string& text) const;
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;
    std::string Errors() const;

    // The lanes' port that the service's start number `start` (1 for the first of this
    // object's runs) named on standard error, waiting for it; 0 when it was not said
    // in time. With the test setting of the lanes' port 0 each start takes a port the kernel picks.
    unsigned short ServedLanePort(int start, int timeoutMs = 10000) const;

    // A port on 127.0.0.1 where nothing listens, and nothing can until this process
    // ends: its socket stays bound without listening, so a connect is refused. (A port
    // that was merely free a moment ago can become another test's listener.)
    static int ClosedLoopbackPort();

    // A loopback port that was free a moment ago.
    static int FreeLoopbackPort();

private:
    std::string m_Program;
    std::string m_Work;
    std::string m_RuntimeFolder;
    std::string m_Display;
    pid_t m_Pid = -1;
    unsigned long m_SoftOpenFiles = 0;
    std::map<std::string, std::string> m_TestSettings;
};
