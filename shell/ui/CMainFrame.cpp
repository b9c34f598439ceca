/*
 * Builds the main window with its menus, toolbar, status bar and tray icon around the traffic
 * view, and controls how it hides and closes. The Exit action and the application's quit event
 * both end in CloseFrame, which asks the view's logic first and ends the message loop only when it
 * agrees. Minimising can hide the frame and a double click on the tray icon brings it back, both
 * only while the logic says the frame goes to the tray.
 */
#include "shell/ui/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "shell/CKVTView.h"
#include "shell/ui/CDialogOwner.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CLockKeyPanes.h"

namespace {
constexpr const char* kTrayTip = "TL 5.05";
}

CMainFrame::CMainFrame(platform::MessageLoop& loop, std::function<void()> onAbout) : m_Loop(loop)
{
    setWindowTitle("Corvanta");
    UseApplicationIcon();
    // The title bar's close is not offered: the operator leaves through "E&xit".
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    resize(720, 420);

    QMenu* file = menuBar()->addMenu("&File");
    m_ExitAction = file->addAction("E&xit");
    m_ExitAction->setStatusTip("Quit the application; prompts to save documents");
    connect(m_ExitAction, &QAction::triggered, this, [this] { CloseFrame(); });
    QMenu* setup = menuBar()->addMenu("Setup");
    m_SetupAction = setup->addAction("&Setup Information");
    m_SetupAction->setStatusTip("Setup Parameters");
    m_SetupAction->setToolTip("Setup");
    m_SetupAction->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    QMenu* help = menuBar()->addMenu("&Help");
    m_AboutAction = help->addAction("&About");
    m_AboutAction->setStatusTip("Display program information, version number and copyright");
    m_AboutAction->setToolTip("About");
    m_AboutAction->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    // The callback is copied into the connection, so the caller's own need not outlive the
    // constructor; with an empty one the item does nothing.
    connect(m_AboutAction, &QAction::triggered, this, [onAbout] {
        if (onAbout)
            onAbout();
    });

    QToolBar* toolbar = addToolBar("Standard");
    toolbar->setObjectName("Standard");
    toolbar->setIconSize(QSize(16, 16));
    toolbar->addAction(m_SetupAction);
    toolbar->addSeparator();
    toolbar->addAction(m_AboutAction);
    statusBar()->showMessage("Ready");
    // Null where the lock keys cannot be read.
    m_LockKeyPanes = CLockKeyPanes::AddTo(statusBar());
    // A prompt shown for a menu item or a button gives way to "Ready" again.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        // Showing "Ready" emits messageChanged again, but with a text that is not empty, so this
        // does not loop.
        if (text.isEmpty())
            statusBar()->showMessage("Ready");
    });

    // Logic() goes through m_View, so the view has to exist before any action, tray click or quit
    // event can call it.
    m_View = new CKVTViewWindow(*this, loop);
    setCentralWidget(m_View);
    connect(m_SetupAction, &QAction::triggered, this, [this] { Logic().OnSetupInformation(); });

    m_Tray = new QSystemTrayIcon(QIcon(ApplicationPixmap(32)), this);
    m_Tray->setToolTip(kTrayTip);
    connect(m_Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        OnTrayActivated(reason);
    });
    SetTrayIcon(true);
    qApp->installEventFilter(this);
    // Qt runs the filter installed last first, so this one sees each event before the frame's own;
    // it returns false throughout and lets them pass.
    m_DialogOwner = std::make_unique<CDialogOwner>(this);
}

CMainFrame::~CMainFrame()
{
    // The dialog owner holds a bare pointer to the frame, so its filter goes while the frame is
    // still whole.
    m_DialogOwner.reset();
    qApp->removeEventFilter(this);
}

QPixmap CMainFrame::ApplicationPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 70, 160));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    // Both shapes scale with the size: at 32 the letter is 24 pixels high and the corner radius
    // about 5.3, at 64 they double.
    font.setPixelSize(size * 3 / 4);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, "C");
    return pixmap;
}

void CMainFrame::UseApplicationIcon()
{
    // Every window of the program that has no icon of its own takes this one: the
    // dialogs and message boxes as well as the frame.
    QApplication::setWindowIcon(QIcon(ApplicationPixmap(64)));
}

CKVTView& CMainFrame::Logic() const
{
    return m_View->Logic();
}

// Tells whether the icon is now in the state asked for: removing succeeds even if nothing was
// shown, adding fails without a system tray.
bool CMainFrame::SetTrayIcon(bool add)
{
    if (!add) {
        m_Tray->hide();
        return true;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_Tray->show();
    return m_Tray->isVisible();
}

bool CMainFrame::TrayIconShown() const
{
    // isVisible alone would stay true after the desktop's tray has gone, and a frame hidden then
    // could not be brought back.
    return m_Tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The frame never closes through Qt's close: a close that Qt still counted as
    // under way would let a second one through to destroy the window while the
    // server runs on.
    event->ignore();
}

// True means closed, now or by an earlier call. A nonzero answer from the logic keeps the frame
// open, and since m_Closed is set only after consent, the close can be asked for again.
bool CMainFrame::CloseFrame()
{
    if (m_Closed)
        return true;
    if (Logic().OnCloseRequest() != 0)
        return false;
    SetTrayIcon(false);
    m_Closed = true;
    hide();
    m_Loop.Quit(0);
    return true;
}

// The logic hears of the stop before CloseFrame puts the close request to it.
void CMainFrame::RequestStop()
{
    Logic().OnStopRequest();
    CloseFrame();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Swallowed, so that Qt does not leave its event loop by itself; the loop ends through
    // CloseFrame, if the logic agrees.
    if (watched == qApp && event->type() == QEvent::Quit) {
        RequestStop();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::changeEvent(QEvent* event)
{
    // The hide further down waits for the next turn of the event loop, so it does not run inside
    // the handling of this state change.
    QMainWindow::changeEvent(event);
    // Hidden only while the tray icon can bring it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && Logic().GoesToTray() && TrayIconShown())
        QTimer::singleShot(0, this, [this] { hide(); });
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick || !Logic().GoesToTray())
        return;
    // showNormal also clears the minimised state, which a plain show would keep; raising and
    // activating need the window visible first.
    showNormal();
    raise();
    activateWindow();
    setFocus();
}
