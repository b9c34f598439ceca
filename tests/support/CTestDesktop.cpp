/*
 * Starts an X server and a window manager as child processes, then looks at the desktop by running
 * command-line tools through a shell. Start must succeed first, because it learns the display
 * number that Run exports to each command. WindowsOf and Viewable only read the text those
 * commands print. The destructor ends both children and reaps them.
 */
#include "tests/support/CTestDesktop.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace {

// Looks through PATH in order, skipping empty entries, and uses /usr/bin:/bin when PATH is not
// set.
bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Asks with SIGTERM, then checks up to 100 times at 20 ms, about two seconds, before it uses
// SIGKILL. If the loop already reaped the child, the next waitpid returns -1 rather than 0, so no
// signal goes to a pid that is no longer ours. Setting pid to -1 makes a second call do nothing.
void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        platform::SleepMs(20);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

} // namespace

CTestDesktop::~CTestDesktop()
{
    // The window manager is a client of the X server, so it goes first, while its display still
    // exists.
    End(m_WindowManager);
    End(m_Xvfb);
}

bool CTestDesktop::XvfbInstalled()
{
    return OnPath("Xvfb");
}

pid_t CTestDesktop::Spawn(const std::vector<std::string>& args, int keepFd) const
{
    // The pointers refer to the strings in args, which stay alive through the fork, and execvp
    // needs the null at the end. Building the array before the fork spares the child that
    // allocation.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that dies leaves no display behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Empty while Xvfb itself is being started; openbox gets the number Xvfb reported.
        if (!m_Display.empty())
            ::setenv("DISPLAY", m_Display.c_str(), 1);
        // Quiet: what they say is not the test's.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Drops descriptors inherited from the test, such as the read end of the pipe. keepFd
        // stays open under the same number, because Xvfb is told that number on its command line.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                ::close(fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool CTestDesktop::Start()
{
    for (const char* tool : {"openbox", "wmctrl", "xdotool", "xwininfo"}) {
        if (!OnPath(tool)) {
            m_Error = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
            return false;
        }
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        m_Error = "no pipe for the display number";
        return false;
    }
    // Xvfb picks a free display number itself and writes it to the pipe.
    m_Xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                    "tcp"},
                   fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // Reads one character at a time up to the newline, waiting at most ten seconds for each. The
    // parent has closed its write end, so an Xvfb that exits early gives end of file here instead
    // of a full wait. "99" and a newline become the display ":99".
    while (::poll(&wait, 1, 10000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (m_Xvfb <= 0 || number.empty()) {
        m_Error = "Xvfb did not start";
        return false;
    }
    m_Display = ":" + number;
    m_WindowManager = Spawn({"openbox"});
    // A forked openbox is not yet managing anything. wmctrl -m exits with 0 only once a window
    // manager answers on the display, so it is polled.
    if (!WaitFor([this] {
            int status = -1;
            Run("wmctrl -m", &status);
            return status == 0;
        })) {
        m_Error = "openbox did not take the display " + m_Display;
        return false;
    }
    return true;
}

std::string CTestDesktop::Run(const std::string& command, int* status) const
{
    // The braces make the redirection cover the whole command, also when it is a list or a
    // pipeline.
    const std::string line = "export DISPLAY=" + m_Display + "; { " + command + "; } 2>/dev/null";
    FILE* out = ::popen(line.c_str(), "r");
    std::string text;
    if (out == nullptr) {
        if (status != nullptr)
            *status = -1;
        return text;
    }
    std::array<char, 512> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), out)) > 0)
        text.append(buffer.data(), got);
    const int rc = ::pclose(out);
    // A shell ended by a signal has no exit status and is reported as -1, like a failed popen.
    if (status != nullptr)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return text;
}

std::vector<CTestDesktop::Window> CTestDesktop::WindowsOf(pid_t pid) const
{
    // "id desktop pid host title..."
    std::vector<Window> windows;
    std::stringstream lines(Run("wmctrl -l -p"));
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::string id, desktop, owner, host;
        // Skips short lines and windows of other processes. The fields are split at white space;
        // the title is read separately, as it may hold spaces.
        if (!(fields >> id >> desktop >> owner >> host) || owner != std::to_string(pid))
            continue;
        std::string title;
        std::getline(fields, title);
        // The rest of the line still begins with the space after the host, which is cut off; an
        // empty rest must not reach substr(1).
        windows.push_back({id, title.empty() ? title : title.substr(1)});
    }
    return windows;
}

bool CTestDesktop::Viewable(const std::string& id) const
{
    return Run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

bool CTestDesktop::WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is tried before the clock is looked at, so it runs at least once even with a
    // timeout of 0. The wait can overrun by one pause and the time the condition takes.
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    while (!condition()) {
        if (platform::TickCount() >= deadline)
            return false;
        platform::SleepMs(50);
    }
    return true;
}
