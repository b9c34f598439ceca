#pragma once
// The drawing side of the timed message box. The box's logic (texts, buttons, the
// countdown, the answer) lives in CTimedMessageBox; the window system supplies the
// window through this port.

#include <memory>
#include <string>

class CTimedMessageBox;

// Controls of the box window (dialog 107).
inline constexpr int kBoxMessageControl = 1005;   // the message, centred when short
inline constexpr int kBoxLineControl = 1000;      // "Please Wait . . ." or the countdown
inline constexpr int kBoxYesButton = 6;
inline constexpr int kBoxNoButton = 7;

inline constexpr const char* kBoxPleaseWait = "Please Wait . . .";

// One box window. Created in its progress form: the message empty, the line showing
// "Please Wait . . .", both buttons hidden ("Yes" and "No"). The window is created
// visible; before it becomes visible, by creation or later, it asks its box through
// CTimedMessageBox::OnWindowPosChanging whether it may. A release of the left button
// on button 6 or 7 is reported on the window thread with
// CTimedMessageBox::OnButtonReleased.
class CTimedMessageBoxWindow {
public:
    virtual ~CTimedMessageBoxWindow() = default;

    virtual bool Create() = 0;
    virtual void Destroy() = 0;
    virtual bool Exists() const = 0;

    // The stand-alone form, when there is no main window yet: a caption with the
    // title, the window made taller by the caption and frame, top-left kept, not
    // activated.
    virtual void AddCaption(const std::string& title) = 0;

    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string GetControlText(int id) const = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual bool IsControlShown(int id) const = 0;
    // Only the message control has the centre style switched.
    virtual void SetCentred(int id, bool centred) = 0;
    virtual void SetDefaultButton(int id) = 0;

    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
};

// The application's main window as far as the box needs it: the box disables it
// while it stands and stays hidden while it is hidden.
class CBoxOwnerWindow {
public:
    virtual ~CBoxOwnerWindow() = default;
    virtual bool IsEnabled() const = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsVisible() const = 0;
};

// What the window system supplies.
class CTimedMessageBoxPort {
public:
    virtual ~CTimedMessageBoxPort() = default;
    virtual std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) = 0;
    // The main window, or none before it exists (and in a run without one).
    virtual CBoxOwnerWindow* MainWindow() = 0;
};

// The port in use. Without one no box window can be made: notices and questions then
// answer their default at once.
void SetTimedMessageBoxPort(CTimedMessageBoxPort* port);
CTimedMessageBoxPort& GetTimedMessageBoxPort();
