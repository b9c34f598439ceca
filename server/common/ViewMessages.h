#pragma once
// The view's private messages and the handle worker threads post them to. The view
// sets the handle when its window stands and clears it before it goes; a post with
// no view is dropped.

// The framework's WM_APP base plus 1..7.
inline constexpr int WM_APP_START_INTERFACES = 0x8001;
inline constexpr int WM_APP_REFRESH_STATUS = 0x8002;
inline constexpr int WM_APP_STOP_INTERFACES = 0x8003;
inline constexpr int WM_APP_AUTH_REQUEST_SENT = 0x8004;
inline constexpr int WM_APP_AUTH_RESPONSE_RECEIVED = 0x8005;
inline constexpr int WM_APP_SHOW_OFFLINE = 0x8006;
inline constexpr int WM_APP_TRAY_NOTIFY = 0x8007;

// What a posted message reaches: it must hand the message to its own thread.
class CViewMessageTarget {
public:
    virtual ~CViewMessageTarget() = default;
    virtual void PostViewMessage(int message) = 0;
};

// g_hViewWnd of the design: thread-safe to set and to post through.
void SetViewWindow(CViewMessageTarget* view);
// Posts the message to the view, when there is one. Never waits for the view's thread.
void PostViewMessage(int message);
