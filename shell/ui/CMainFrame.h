#pragma once
// The operator's main window: menu, toolbar, status bar, the tray icon with its tip,
// and the traffic view. What it does not draw itself it asks of the view's logic
// (CKVTView): whether to hide to the tray, the Setup dialog, the close and the stop.
// Closing it always goes through the view's close request; "E&xit" is the operator's
// way out. The title bar's close is taken away, and a close the window manager asks
// for anyway (its close box, Alt+F4, a taskbar's Close) is refused. A stop signal or
// the session's end closes it without asking.

#include <memory>

#include <QMainWindow>
#include <QSystemTrayIcon>

#include "platform/MessageLoop.h"

class CDialogOwner;
class CKVTView;
class CKVTViewWindow;
class CLockKeyPanes;
class QAction;

class CMainFrame : public QMainWindow {
public:
    CMainFrame(platform::MessageLoop& loop, std::function<void()> onAbout);
    ~CMainFrame() override;

    CKVTViewWindow* View() const { return m_View; }
    // Adds or removes the tray icon; true when it is shown afterwards (add) or gone
    // (remove). Without a tray on the desktop nothing is shown.
    bool SetTrayIcon(bool add);
    bool TrayIconShown() const;
    QSystemTrayIcon* TrayIcon() const { return m_Tray; }
    QAction* SetupAction() const { return m_SetupAction; }
    QAction* AboutAction() const { return m_AboutAction; }
    QAction* ExitAction() const { return m_ExitAction; }
    // The lock keys' panes; none where the display cannot tell them.
    CLockKeyPanes* LockKeyPanes() const { return m_LockKeyPanes; }

    // The icon of the tray and the about box.
    static QPixmap ApplicationPixmap(int size);
    // The program's icon for every window that has none of its own.
    static void UseApplicationIcon();

    // "E&xit" and a close held during a sequence: the view's close request decides;
    // true when the frame has closed (the message loop is told to end).
    bool CloseFrame();
    // A stop signal or the session's end: the close, with no question asked.
    void RequestStop();
    bool Closed() const { return m_Closed; }

protected:
    // The window manager's close: refused, as the grayed Close of the title bar is.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The session's end reaches the application as its quit.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CKVTView& Logic() const;
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

    platform::MessageLoop& m_Loop;
    CKVTViewWindow* m_View = nullptr;
    QSystemTrayIcon* m_Tray = nullptr;
    QAction* m_SetupAction = nullptr;
    QAction* m_AboutAction = nullptr;
    QAction* m_ExitAction = nullptr;
    CLockKeyPanes* m_LockKeyPanes = nullptr;
    std::unique_ptr<CDialogOwner> m_DialogOwner;
    bool m_Closed = false;
};
