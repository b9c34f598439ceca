#pragma once
// A private X desktop for tests of the window on a real window manager: Xvfb on a
// display number it picks itself (so runs beside each other never share one) with
// openbox managing the windows, as on an operator's desktop. The X tools (wmctrl,
// xdotool, xwininfo) are run against it. Both programs end with the object.
//
//     CTestDesktop desktop;
//     if (!CTestDesktop::XvfbInstalled()) GTEST_SKIP() << ...;
//     ASSERT_TRUE(desktop.Start()) << desktop.Error();
//     program.SetDisplay(desktop.Display());

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class CTestDesktop {
public:
    CTestDesktop() = default;
    ~CTestDesktop();
    CTestDesktop(const CTestDesktop&) = delete;
    CTestDesktop& operator=(const CTestDesktop&) = delete;

    static bool XvfbInstalled();

    // Xvfb, then openbox once the display answers; true when the window manager runs.
    bool Start();
    const std::string& Error() const { return m_Error; }
    // ":N".
    const std::string& Display() const { return m_Display; }

    // Runs a shell command with DISPLAY set to this desktop; its standard output, and
    // its exit status in *status when asked.
    std::string Run(const std::string& command, int* status = nullptr) const;

    // A top-level window the window manager manages.
    struct Window {
        std::string id;    // "0x00400006"
        std::string title;
    };
    // The managed windows of the process, in the window manager's order.
    std::vector<Window> WindowsOf(pid_t pid) const;
    // The window is mapped and can be seen.
    bool Viewable(const std::string& id) const;

    // Polls the condition every 50 ms; true once it held.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

private:
    pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) const;

    std::string m_Display;
    std::string m_Error;
    pid_t m_Xvfb = -1;
    pid_t m_WindowManager = -1;
};
