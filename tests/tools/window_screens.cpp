// Draws the operator's main window with traffic lines, its running caption and the lock
// keys' panes, the about box, a timed question box, the Exit question over the window
// after a click on the window, and the shutdown's progress box over the window while
// the stop waits for its lanes, each captured from the screen into <folder>/<name>.png.
// Run under Xvfb with openbox by scripts/screenshots.sh.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include "platform/MessageLoop.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/CKVTView.h"
#include "shell/ui/CAboutDialog.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "WindowPicture.h"
#include "tests/shell/ui/ActivationCounter.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CTestSettings.h"
#include "server/common/ViewMessages.h"
#include "support/CTempFolder.h"
#include "support/CTestInterfaceSetting.h"
#include "support/CTestLane.h"
#include "shell/ui/CLockKeyPanes.h"

// Xlib's macros last, after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

QWidget* ShownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TimedMessageBox" && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CMainFrame::UseApplicationIcon();
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screens <folder>\n");
        return 2;
    }
    const std::string out = std::filesystem::absolute(argv[1]).string();
    std::filesystem::create_directories(out);
    CTempFolder work("kvt-window-screens");
    std::filesystem::current_path(work.Path());
    // The stop's log lines stay in the picture run's own folder.
    std::filesystem::create_directory("QUORVEL_LOGS");

    CQtMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    CQtMessageBoxPort boxes;
    SetTimedMessageBoxPort(&boxes);
    bool ok = true;
    {
        CMainFrame frame(loop, [] {});
        boxes.SetMainWindow(&frame);
        frame.resize(760, 420);
        frame.move(20, 20);
        CKVTView& view = frame.View()->Logic();
        for (int i = 0; i < 3; ++i) {
            view.AddTrafficLine("Sending Auth Request to Rezar.");
            view.AddTrafficLine("Auth Response Received from Rezar.");
        }
        const std::time_t now = std::time(nullptr);
        char time[16];
        std::strftime(time, sizeof time, "%H:%M:%S", std::localtime(&now));
        frame.View()->SetMainCaption(CKVTView::RunningCaption(1, 3, time));
        // Caps Lock and Num Lock locked on the virtual keyboard, so that the lock keys'
        // panes show how a locked and a free key look.
        if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->display()) {
            XkbLockModifiers(x11->display(), XkbUseCoreKbd, LockMask | Mod2Mask, LockMask | Mod2Mask);
            XSync(x11->display(), False);
        }
        if (frame.LockKeyPanes() != nullptr)
            frame.LockKeyPanes()->Refresh();
        else
            std::fprintf(stderr, "window_screens: the display is not X11; no lock keys' panes\n");
        ok = CaptureWindow(&frame, out + "/main-window.png") && ok;

        {
            CAboutDialog about(&frame);
            about.move(80, 60);
            ok = CaptureWindow(&about, out + "/about.png") && ok;
        }

        // The close question with its countdown, pictured while it waits.
        bool pictured = false;
        QTimer::singleShot(600, [&] {
            if (QWidget* box = ShownBox())
                pictured = SaveWindowPicture(box, out + "/timed-question.png");
        });
        AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdNo, 3000);
        ok = pictured && ok;

        // The Exit question as it waits for the operator, after a click on the main
        // window beside it: pictured only while the screen still shows it in front.
        bool clickedPictured = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* box = ShownBox();
            if (box == nullptr)
                return;
            poll.stop();
            ActivationCounter activations(&frame);
            const std::string click = "xdotool mousemove --window " + std::to_string(frame.winId()) +
                                      " 30 120 click 1";
            if (std::system(click.c_str()) != 0)
                std::fprintf(stderr, "window_screens: xdotool could not click the main window\n");
            // The window manager has taken the click once it activated the window.
            for (int i = 0; i < 250 && activations.count == 0; ++i) {
                QApplication::processEvents();
                QThread::msleep(20);
            }
            SettleWindows();
            if (activations.count == 0 || !ScreenShows(box))
                std::fprintf(stderr, "window_screens: the Exit question does not stand in front of the clicked window\n");
            else
                clickedPictured = SaveWindowPicture(&frame, out + "/exit-question-clicked.png");
            for (auto* button : box->findChildren<QPushButton*>())
                if (button->text() == "No")
                    button->click();
        });
        poll.start();
        AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdYes, 0);
        ok = clickedPictured && ok;

        // The stop with a lane connected: pictured while it waits for the lanes.
        CTestInterfaceSetting setting;
        std::string error;
        bool stopPictured = false;
        if (setting.Apply(&error)) {
            g_ParametersRetrieved = true;
            SetViewWindow(&view);
            view.StartInterfaces();
            // The whole grace period, so that the box stands long enough.
            g_TestSettings.Set(kTestClientGraceMs, "");
            CTestLane lane;
            if (view.ClientServer() != nullptr && lane.Connect(view.ClientServer()->ListeningPort()) && lane.LogIn()) {
                QTimer::singleShot(1500, [&] { stopPictured = SaveWindowPicture(&frame, out + "/stop-progress.png"); });
                view.StopInterfaces();
            }
            setting.Restore();
        } else {
            std::fprintf(stderr, "window_screens: %s\n", error.c_str());
        }
        ok = stopPictured && ok;
        boxes.SetMainWindow(nullptr);
    }
    SetTimedMessageBoxPort(nullptr);
    platform::MessageLoop::SetCurrent(nullptr);
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
