#pragma once
// The small modeless box of start-up and shutdown: the "Please Wait . . ." progress
// box, and on demand an OK notice or a Yes/No question that can take its default
// answer after a countdown. Its window comes from the window system's port.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "server/common/CTimedMessageBoxWindow.h"

// Answer and box-type codes.
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The title a box takes when it has to stand alone.
inline constexpr const char* kApplicationTitle = "Fennick";

class CTimedMessageBox {
public:
    explicit CTimedMessageBox(CBoxOwnerWindow* parent = nullptr);
    virtual ~CTimedMessageBox();
    CTimedMessageBox(const CTimedMessageBox&) = delete;
    CTimedMessageBox& operator=(const CTimedMessageBox&) = delete;

    // Disables the owner (the parent, else the main window) while the box stands.
    bool Create(CBoxOwnerWindow* parent = nullptr);
    void SetText(const std::string& text);
    // Waits for a button, the time-out (0: none) or the quit; returns the clicked
    // button's code or the type. countdownFormat holds one %d (none: the standard
    // countdown line). The waiting flag is set while the box waits for a click.
    int Run(int timeoutMs, int type, const char* countdownFormat = nullptr, bool* waiting = nullptr);
    void ReenableOwner();
    virtual void DestroyWindow();

    // From the window: it is about to be shown; show may be cleared to keep it hidden.
    void OnWindowPosChanging(bool& show);
    // From the window, on the window thread: the left button was released on a button.
    void OnButtonReleased(int id);

    CTimedMessageBoxWindow* Window() const { return m_Window.get(); }

    // A test setting: how long one of the box's seconds lasts (1000 ms unless set).
    static void SetSecondLength(int ms);
    // Window thread. Set when the program is told to stop (a stop signal, the
    // session's end): nobody is there to click any more, so every box that waits
    // takes its default answer now and every later one at once.
    static void SetUnattended(bool unattended);
    static bool Unattended() { return s_Unattended; }

private:
    CBoxOwnerWindow* m_Owner = nullptr;
    CBoxOwnerWindow* m_Parent = nullptr;
    bool m_OwnerDisabled = false;
    bool m_ShowingOnPurpose = false;

    std::unique_ptr<CTimedMessageBoxWindow> m_Window;
    bool m_Running = false;
    bool m_OkType = false;
    bool* m_Waiting = nullptr;
    int m_Clicked = 0;
    int m_Type = 0;
    platform::Event m_Released{true, false};

    static std::atomic<int> s_SecondLength;
    static bool s_Unattended;
    // The boxes whose Run waits, innermost last.
    static std::vector<CTimedMessageBox*> s_Waiting;
};

// Creates the box; before the main window exists it gets a caption of its own.
bool CreateTimedMessageBox(CTimedMessageBox& box);

// An OK notice. Logged when asked; shown only when not quiet (every caller passes the
// started-as-service flag as quiet).
void ShowTimedNotice(const std::string& text, bool log, bool quiet, int timeoutMs);
// Where a quiet notice also goes (a service writes it to its standard error); none
// by default.
using QuietNoticeEcho = void (*)(const std::string& text);
void SetQuietNoticeEcho(QuietNoticeEcho echo);
// A Yes/No question whose default answer is the type (kIdYes or kIdNo). Quiet: the
// type at once, nothing shown or logged.
int AskTimed(const std::string& text, bool quiet, int type, int timeoutMs);

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The countdown line: the caller's format filled with the seconds, else the standard
// line naming the default answer.
std::string CountdownText(const char* countdownFormat, int seconds, int type);
