#include "utility/qvProcess.h"

#include <cerrno>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "utility/qvException.h"

extern char** environ;

namespace {

std::vector<std::string> SplitArguments(const std::string& line)
{
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    bool any = false;
    for (char ch : line) {
        if (ch == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((ch == ' ' || ch == '\t') && !inQuotes) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += ch;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

void CollectWhenEnded(pid_t pid)
{
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to be had: the program stays a zombie once it ends, as before.
    }
}

} // namespace

bool qvProcess::Launch(const qvString& applicationPath, const qvString& commandLine, bool wait)
{
    CloseHandles();
    if (applicationPath.IsEmpty())
        return false;
    std::vector<std::string> args;
    args.push_back(applicationPath.Std());
    for (auto& arg : SplitArguments(commandLine.Std()))
        args.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's sockets, pipes and key files stay with the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, applicationPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw qvException("Failed to start application (%s) with command line (%s).",
                          applicationPath.c_str(), commandLine.c_str());
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        // Without a handle the process cannot be watched; do not leave it behind unseen.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw qvException("Failed to resume thread for application (%s) with command line (%s).",
                          applicationPath.c_str(), commandLine.c_str());
    }
    m_ProcessHandle = handle;
    m_ProcessId = pid;
    m_ThreadId = pid;
    if (wait)
        WaitWhilePumping(m_ProcessHandle);
    return true;
}

bool qvProcess::Poll(std::int32_t& exitCode)
{
    if (m_ProcessHandle == 0)
        return false;
    if (!m_Reaped) {
        int status = 0;
        const pid_t done = ::waitpid(m_ProcessId, &status, WNOHANG);
        if (done < 0)
            return false;
        if (done == 0) {
            exitCode = kStillActive;
            return true;
        }
        m_Reaped = true;
        m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : 0;
    }
    exitCode = m_ExitCode;
    return true;
}

std::int32_t qvProcess::ExitCode()
{
    std::int32_t code = 0;
    if (!Poll(code) || code == kStillActive)
        return 0;
    return code;
}

bool qvProcess::HasEnded()
{
    std::int32_t code = 0;
    return Poll(code) && code != kStillActive;
}

void qvProcess::CloseHandles()
{
    if (m_ProcessHandle != 0) {
        // A program that has ended is collected now; one still running is left to run, as
        // closing a handle does not end a program, and collected when it ends, rather than
        // left as a zombie for the life of this process.
        if (!m_Reaped && ::waitpid(m_ProcessId, nullptr, WNOHANG) == 0)
            CollectWhenEnded(m_ProcessId);
        ::close(m_ProcessHandle);
    }
    m_ProcessHandle = 0;
    m_ThreadHandle = 0;
    m_ProcessId = 0;
    m_ThreadId = 0;
    m_Reaped = false;
    m_ExitCode = 0;
}

bool WaitWhilePumping(int processHandle)
{
    if (processHandle <= 0)
        return false;
    // The pidfd turns readable when the process ends; poll sleeps instead of spinning.
    pollfd entry{processHandle, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, 100);
        if (n > 0)
            return (entry.revents & POLLIN) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}
