#pragma once
// A private X desktop for tests of the window on a real window manager: Xvfb on a
// display number it picks itself (so runs beside each other never share one) with
// openbox managing the windows, as on an operator's desktop. The X tools (wmctrl,
// xdotool, xwininfo, xprop) are run against it. Both programs end with the object.
//
//     CTestDesktop desktop;
//     if (!CTestDesktop::XvfbInstalled()) GTEST_SKIP() << ...;
//     ASSERT_TRUE(desktop.Start()) << desktop.Error();
//     program.SetDisplay(desktop.Display());

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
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
    // The window manager shows it as an icon (minimised).
    bool Minimised(const std::string& id) const;
    // The window its WM_TRANSIENT_FOR names, in wmctrl's form, or "" for none.
    std::string TransientFor(const std::string& id) const;
    // The window manager stacks `front` above `behind` (both managed).
    bool InFrontOf(const std::string& front, const std::string& behind) const;
    // Returns once the window manager has handled every request and input event sent
    // to the display before the call.
    bool SyncWindowManager() const;
    // Asks the window manager to activate the window; true once it is the active one.
    bool Activate(const std::string& id) const;
    // The mapped windows of the process, managed or not (menus included).
    int ShownWindowCount(pid_t pid) const;
    // A click of the left button at x, y inside the window.
    void Click(const std::string& id, int x, int y) const;
    // The window's inner width and height; 0, 0 when it is gone.
    std::pair<int, int> Size(const std::string& id) const;

    // Polls the condition every 50 ms; true once it held.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

private:
    // The window manager's stacking order, bottom first.
    std::vector<unsigned long> Stacking() const;
    pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) const;

    std::string m_Display;
    std::string m_Error;
    pid_t m_Xvfb = -1;
    pid_t m_WindowManager = -1;
};
