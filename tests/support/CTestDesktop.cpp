/*
 * Runs a private X server and a window manager as child processes and reads the state of windows
 * from the text of command-line X tools. Start learns the display number through a pipe, then
 * waits until the window manager answers; the queries need that display and go through Run, which
 * starts a shell for each call. Window ids travel as hex text and are compared as numbers, because
 * the tools pad them differently. Waiting is done by polling in WaitFor, and the destructor ends
 * both children.
 */
#include "tests/support/CTestDesktop.h"

#include <algorithm>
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

// An unset PATH falls back to /usr/bin:/bin; empty entries are skipped rather than read as the
// current folder.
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

// Asks with SIGTERM, waits about two seconds (100 turns of 20 ms), then uses SIGKILL. Setting pid
// to -1 makes a second call do nothing.
void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        platform::SleepMs(20);
    // A child the loop has already reaped gives -1 here, not 0, so no signal goes to an id that is
    // no longer ours.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

// The window ids xprop lists after its "#": "... window id # 0x400006, 0x200005".
std::vector<unsigned long> WindowIds(const std::string& said)
{
    std::vector<unsigned long> ids;
    const std::size_t mark = said.find('#');
    if (mark == std::string::npos)
        return ids;
    std::stringstream list(said.substr(mark + 1));
    std::string id;
    while (std::getline(list, id, ',')) {
        try {
            // Base 16 accepts the 0x prefix, and stoul skips the space that follows each comma.
            ids.push_back(std::stoul(id, nullptr, 16));
        } catch (...) {
            break;
        }
    }
    return ids;
}

// Brings wmctrl's padded ids and xprop's unpadded ones together: "0x00400006" gives 0x400006. Text
// that does not parse gives 0.
unsigned long WindowNumber(const std::string& id)
{
    try {
        return std::stoul(id, nullptr, 16);
    } catch (...) {
        return 0;
    }
}

} // namespace

CTestDesktop::~CTestDesktop()
{
    // The window manager goes first because it is a client of the X server.
    End(m_WindowManager);
    End(m_Xvfb);
}

bool CTestDesktop::XvfbInstalled()
{
    return OnPath("Xvfb");
}

// Returns the child's process id, or -1 when fork fails. A program that cannot be run still gives
// a valid id; its child exits with 127.
pid_t CTestDesktop::Spawn(const std::vector<std::string>& args, int keepFd) const
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that dies leaves no display behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Still empty while Xvfb itself is being started.
        if (!m_Display.empty())
            ::setenv("DISPLAY", m_Display.c_str(), 1);
        // Quiet: what they say is not the test's.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Keeps the test's own sockets and pipes from staying open in a long-lived child; only the
        // display number's write end is passed on.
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
    // Xvfb is not in this list; callers ask XvfbInstalled first, so that they can skip instead of
    // fail.
    for (const char* tool : {"openbox", "wmctrl", "xdotool", "xwininfo", "xprop"}) {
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
    // The parent's write end is closed by now, so an Xvfb that dies ends the loop at once with a
    // read of 0. The ten seconds apply to each byte, not to the whole number.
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
    // On a loaded machine openbox can die or hang in its start before it takes the
    // display; one that has not taken it in time is ended and started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // wmctrl -m succeeds only when a window manager answers. With WaitFor's default each
        // attempt gets about ten seconds.
        m_WindowManager = Spawn({"openbox"});
        if (WaitFor([this] {
                int status = -1;
                Run("wmctrl -m", &status);
                return status == 0;
            }))
            return true;
        End(m_WindowManager);
    }
    m_Error = "openbox did not take the display " + m_Display;
    return false;
}

// *status is -1 when the shell could not be started or did not exit normally, otherwise the
// command's exit code. The command reaches the shell as it stands, so quoting is up to the caller.
std::string CTestDesktop::Run(const std::string& command, int* status) const
{
    // The braces put each part of a compound command under the one redirection.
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
        // Lines with too few fields and windows of other processes are passed over.
        if (!(fields >> id >> desktop >> owner >> host) || owner != std::to_string(pid))
            continue;
        std::string title;
        // getline keeps the space between host and title, so one character is cut below.
        std::getline(fields, title);
        windows.push_back({id, title.empty() ? title : title.substr(1)});
    }
    return windows;
}

bool CTestDesktop::Viewable(const std::string& id) const
{
    return Run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

bool CTestDesktop::Minimised(const std::string& id) const
{
    return Run("xprop -id " + id + " WM_STATE").find("window state: Iconic") != std::string::npos;
}

std::string CTestDesktop::TransientFor(const std::string& id) const
{
    const std::vector<unsigned long> ids = WindowIds(Run("xprop -id " + id + " WM_TRANSIENT_FOR"));
    if (ids.empty())
        return std::string();
    // Padded to eight digits to compare equal with a Window's id: 0x400006 becomes "0x00400006".
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", ids[0]);
    return text;
}

std::vector<unsigned long> CTestDesktop::Stacking() const
{
    return WindowIds(Run("xprop -root _NET_CLIENT_LIST_STACKING"));
}

bool CTestDesktop::InFrontOf(const std::string& front, const std::string& behind) const
{
    const std::vector<unsigned long> order = Stacking();
    const auto above = std::find(order.begin(), order.end(), WindowNumber(front));
    const auto below = std::find(order.begin(), order.end(), WindowNumber(behind));
    // The list runs from bottom to top, so the later position is in front. A window missing from
    // it gives false.
    return above != order.end() && below != order.end() && above > below;
}

bool CTestDesktop::SyncWindowManager() const
{
    // A request of its own that the window manager answers on the root window: it
    // handles what reached the display before in the order it came.
    const auto desktops = [this] {
        const std::string said = Run("xprop -root _NET_NUMBER_OF_DESKTOPS");
        const std::size_t equals = said.find('=');
        return equals == std::string::npos ? 0 : std::atoi(said.c_str() + equals + 1);
    };
    const int now = desktops();
    if (now <= 0)
        return false;
    // The count has to change for the answer to be visible: 1 becomes 2, 8 goes back to 7. The new
    // count stays set afterwards.
    const int wanted = now < 8 ? now + 1 : now - 1;
    Run("wmctrl -n " + std::to_string(wanted));
    return WaitFor([&] { return desktops() == wanted; });
}

bool CTestDesktop::Activate(const std::string& id) const
{
    Run("wmctrl -i -a " + id);
    // wmctrl only sends the request, so the outcome is read back from the root window.
    return WaitFor([&] {
        const std::vector<unsigned long> active = WindowIds(Run("xprop -root _NET_ACTIVE_WINDOW"));
        return !active.empty() && active[0] == WindowNumber(id);
    });
}

int CTestDesktop::ShownWindowCount(pid_t pid) const
{
    // One window id a line.
    const std::string said = Run("xdotool search --onlyvisible --pid " + std::to_string(pid));
    return static_cast<int>(std::count(said.begin(), said.end(), '\n'));
}

// Does not wait for the program to react; a caller that needs the effect polls for it.
void CTestDesktop::Click(const std::string& id, int x, int y) const
{
    Run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::pair<int, int> CTestDesktop::Size(const std::string& id) const
{
    // "WIDTH=186\nHEIGHT=66\n..."
    std::stringstream lines(Run("xdotool getwindowgeometry --shell " + id));
    std::string line;
    int width = 0;
    int height = 0;
    while (std::getline(lines, line)) {
        // rfind at position 0 is a prefix test; "WIDTH=186" leaves 186 after its six characters.
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::atoi(line.c_str() + 6);
        else if (line.rfind("HEIGHT=", 0) == 0)
            height = std::atoi(line.c_str() + 7);
    }
    return {width, height};
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// a slow condition can overrun the timeout.
bool CTestDesktop::WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    while (!condition()) {
        if (platform::TickCount() >= deadline)
            return false;
        platform::SleepMs(50);
    }
    return true;
}
