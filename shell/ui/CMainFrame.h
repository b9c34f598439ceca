#pragma once
// The operator's main window: menu, toolbar, status bar, the tray icon with its tip,
// and the traffic view. Closing it always goes through the view's close request;
// "E&xit" is the way out, since the title bar's close is taken away.

#include <QMainWindow>
#include <QSystemTrayIcon>

#include "platform/MessageLoop.h"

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

    // Parameter 9 "GO TO SYSTEM TRAY WHEN MINIMIZED", read at each event.
    static bool GoesToTray();
    // The icon of the tray and the about box.
    static QPixmap ApplicationPixmap(int size);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

    platform::MessageLoop& m_Loop;
    CKVTViewWindow* m_View = nullptr;
    QSystemTrayIcon* m_Tray = nullptr;
    QAction* m_SetupAction = nullptr;
    QAction* m_AboutAction = nullptr;
    QAction* m_ExitAction = nullptr;
    CLockKeyPanes* m_LockKeyPanes = nullptr;
    bool m_Closed = false;
};
