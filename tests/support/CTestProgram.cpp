/*
 * Forks and execs a program, then watches it from outside through its pid, its log files and its
 * stderr file. Settings are collected in members and read by Launch, so a change made later
 * reaches only the next start. m_Pid ties the calls together: Launch sets it, and it stays
 * positive, even after the child has died, until WaitForExit reaps the child. Log and stderr
 * queries read the files afresh on each call, so they also work after the exit.
 */
#include "tests/support/CTestProgram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CTestSettings.h"
#include "tests/support/WaitUntil.h"

CTestProgram::CTestProgram(std::string program, std::string workFolder)
    : m_Program(std::move(program)), m_Work(std::move(workFolder))
{
}

CTestProgram::~CTestProgram()
{
    // SIGKILL cannot be caught, so the wait ends, and reaping leaves no zombie behind.
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
    }
}

bool CTestProgram::Launch(const std::vector<std::string>& args, const std::string& configFolder,
                          const std::string& stateFolder)
{
    if (m_Pid > 0)
        return false;
    // Everything the child needs is made before the fork.
    std::vector<char*> argv{const_cast<char*>(m_Program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string errors = m_Work + "/stderr.txt";
    const std::string runtime = m_RuntimeFolder.empty() ? m_Work + "/run" : m_RuntimeFolder;
    const std::string pipes = PipeFolder();
    std::vector<std::pair<std::string, std::string>> testSettings;
    for (const auto& [name, value] : m_TestSettings)
        testSettings.emplace_back(kTestSettingPrefix + name, value);
    m_Pid = ::fork();
    if (m_Pid < 0)
        return false;
    // setenv changes the child's copy of the environment, so this process and programs launched
    // later do not see these values.
    if (m_Pid == 0) {
        ::setenv("KVT_CONFIG_DIR", configFolder.c_str(), 1);
        ::setenv("KVT_STATE_DIR", stateFolder.c_str(), 1);
        ::setenv("KVT_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("KVT_PIPE_DIR", pipes.c_str(), 1);
        for (const auto& [name, value] : testSettings)
            ::setenv(name.c_str(), value.c_str(), 1);
        // The window is drawn nowhere, also on a desktop, unless a display is given.
        if (m_Display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", m_Display.c_str(), 1);
        }
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Launch may already have returned true, so failures show only as an exit status: 120 for
        // this setup, 121 for a failed execv. _exit skips the atexit handlers the child copied
        // from its parent.
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(m_Work.c_str()) != 0)
            ::_exit(120);
        rlimit files{};
        // A limit at or above the hard one is ignored and the inherited soft limit stays.
        if (m_SoftOpenFiles != 0 && ::getrlimit(RLIMIT_NOFILE, &files) == 0 && m_SoftOpenFiles < files.rlim_max) {
            files.rlim_cur = m_SoftOpenFiles;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    return true;
}

std::map<std::string, std::string> CTestProgram::QuickLaneSettings()
{
    return {{kTestClientPort, "0"}, {kTestClientGraceMs, "200"}};
}

bool CTestProgram::Signal(int signal) const
{
    // Without the guard a pid of -1 would make kill signal every process this user may signal.
    return m_Pid > 0 && ::kill(m_Pid, signal) == 0;
}

int CTestProgram::WaitForExit(int timeoutMs)
{
    // Time is counted in sleeps, not by a clock: a timeout of 20 checks at 0, 10 and 20, and 0
    // still checks once.
    for (int waited = 0; m_Pid > 0 && waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            // A reaped pid can be reused, so it is forgotten here before Signal or the destructor
            // could hit a stranger.
            m_Pid = -1;
            // exit(3) gives 3, death by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        platform::SleepMs(10);
    }
    return -1;
}

std::string CTestProgram::LogText() const
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    const fs::path folder = fs::path(m_Work) / "QUORVEL_LOGS";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return {};
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& name : names) {
        std::string text;
        platform::ReadWholeFile(name, text);
        all += text;
    }
    return all;
}

int CTestProgram::LogCount(const std::string& text) const
{
    const std::string log = LogText();
    int count = 0;
    // Stepping by one counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

bool CTestProgram::WaitForLog(const std::string& text, int timeoutMs) const
{
    return WaitUntil([&] { return LogText().find(text) != std::string::npos; }, timeoutMs);
}

std::string CTestProgram::Errors() const
{
    std::string text;
    platform::ReadWholeFile(m_Work + "/stderr.txt", text);
    return text;
}

unsigned short CTestProgram::ServedLanePort(int start, int timeoutMs) const
{
    static const std::string said = "lanes are served on port ";
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        const std::string errors = Errors();
        // The stderr file grows across launches, so announcements are counted from its top: with
        // start 2 the first port line is passed over and the second one's number is returned.
        int seen = 0;
        for (std::size_t at = errors.find(said); at != std::string::npos; at = errors.find(said, at + 1)) {
            // A whole line only, never digits still being written.
            if (++seen == start && errors.find('\n', at) != std::string::npos)
                return static_cast<unsigned short>(std::atoi(errors.c_str() + at + said.size()));
        }
        if (platform::TickCount() >= deadline)
            return 0;
        platform::SleepMs(20);
    }
}

namespace {

// A socket bound to a port on 127.0.0.1 that the kernel picks, not listening; -1
// when none could be made.
int BoundLoopbackSocket(int& port)
{
    // Close-on-exec keeps a program launched meanwhile from inheriting the socket and holding the
    // port after this process is done with it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address leaves the choice to the kernel; getsockname reads back which
    // port it gave.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int CTestProgram::ClosedLoopbackPort()
{
    // The socket is left open on purpose.
    int port = 0;
    return BoundLoopbackSocket(port) >= 0 ? port : 0;
}

int CTestProgram::FreeLoopbackPort()
{
    int port = 0;
    const int fd = BoundLoopbackSocket(port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}
