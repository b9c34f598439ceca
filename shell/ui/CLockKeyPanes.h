#pragma once
// The status bar's Caps Lock, Num Lock and Scroll Lock panes. Qt does not tell a
// lock key's state, so it is read from the X server's keyboard extension (XKB),
// which keeps the three indicators by name. Where the window is not on X11 (the
// offscreen platform of service mode, a Wayland session without X11) nothing can
// read them, and the panes are left out.

#include <array>
#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

class QLabel;
class QStatusBar;
struct _XDisplay;

struct CLockKeyStates {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    bool operator==(const CLockKeyStates&) const = default;
};

// Reads the three indicators of the core keyboard of an X display.
class CLockKeyReader {
public:
    explicit CLockKeyReader(_XDisplay* display);
    // The reader of the application's own display; none when it is not X11.
    static std::unique_ptr<CLockKeyReader> ForApplication();

    // false when the server could not be asked (the states stay as they were).
    bool Read(CLockKeyStates& states) const;

private:
    _XDisplay* m_Display;
    // The indicators' places in the server's state mask; -1 for one it does not know.
    std::array<int, 3> m_Index{-1, -1, -1};
};

class CLockKeyPanes : public QObject {
public:
    using Reader = std::function<bool(CLockKeyStates&)>;
    static constexpr int kRefreshMs = 250;

    // Adds the panes to the bar when the lock keys can be read; none otherwise.
    static CLockKeyPanes* AddTo(QStatusBar* bar);
    CLockKeyPanes(QStatusBar* bar, Reader reader);

    // Reads the keys and shows each pane's text while its key is locked.
    void Refresh();
    QLabel* CapsPane() const { return m_Panes[0]; }
    QLabel* NumPane() const { return m_Panes[1]; }
    QLabel* ScrollPane() const { return m_Panes[2]; }

private:
    Reader m_Reader;
    std::array<QLabel*, 3> m_Panes{};
    CLockKeyStates m_Shown;
    QTimer m_Timer;
};
