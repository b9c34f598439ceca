#include "shell/ui/RunServerApplication.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <thread>

#include <QApplication>

#include "platform/MessageLoop.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/CServerApp.h"
#include "shell/ui/CAboutDialog.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "shell/ui/SettingsFormSnapshot.h"

namespace {

bool HasEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

QtMessageHandler g_QtDefaultHandler = nullptr;

// A service's standard error is for its own lines: Qt's remarks about running without
// a window system ("This plugin does not support propagateSizeHints()", a missing
// runtime folder) stay out; what Qt finds critical still goes through.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    if (g_QtDefaultHandler != nullptr)
        g_QtDefaultHandler(type, context, text);
}

class CQtAppWindow : public CAppWindowPort {
public:
    CQtAppWindow(CQtMessageLoop& loop, CQtMessageBoxPort& boxes) : m_Loop(loop), m_Boxes(boxes) {}
    ~CQtAppWindow() override { Destroy(); }

    bool CreateMainWindow() override
    {
        m_Frame = std::make_unique<CMainFrame>(m_Loop, [] { theApp.OnAppAbout(); });
        m_Boxes.SetMainWindow(m_Frame.get());
        m_Frame->View()->Logic().OnInitialUpdate();
        return true;
    }
    void ShowMainWindow() override { m_Frame->show(); }
    void ShowAboutDialog() override
    {
        CAboutDialog about(m_Frame.get());
        about.exec();
    }

    // From a stop signal, on the window thread.
    void Stop()
    {
        if (m_Frame)
            m_Frame->RequestStop();
        else
            m_Loop.Quit(0);
    }
    void Destroy()
    {
        m_Boxes.SetMainWindow(nullptr);
        m_Frame.reset();
    }

private:
    CQtMessageLoop& m_Loop;
    CQtMessageBoxPort& m_Boxes;
    std::unique_ptr<CMainFrame> m_Frame;
};

} // namespace

int RunServerApplication(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string commandLine = CRunMode::CommandLineText(argc, argv);
    const bool service = commandLine.find("/started_as_service") != std::string::npos;
    if (!HasEnvironment("QT_QPA_PLATFORM")) {
        if (service) {
            // A service is unseen and needs no display: the same window, drawn nowhere.
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else if (!HasEnvironment("DISPLAY") && !HasEnvironment("WAYLAND_DISPLAY")) {
            std::fprintf(stderr, "corvanta: no display to open the window on (neither DISPLAY nor "
                                 "WAYLAND_DISPLAY is set); start it with /started_as_service to run as a service\n");
            return 2;
        }
    }

    // Block the stop signals before any thread exists so only sigwait sees them. A
    // closed terminal's SIGHUP stops it as orderly as the service manager's SIGTERM.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (service)
        g_QtDefaultHandler = qInstallMessageHandler(QuietQtMessages);

    int code = 1;
    {
        QApplication application(argc, argv);
        QApplication::setOrganizationName("Quorvel Applications");
        QApplication::setApplicationName(kApplicationTitle);
        QApplication::setQuitOnLastWindowClosed(false);
        CMainFrame::UseApplicationIcon();

        CQtMessageLoop loop;
        platform::MessageLoop::SetCurrent(&loop);
        CQtMessageBoxPort boxes;
        SetTimedMessageBoxPort(&boxes);
        CQtAppWindow window(loop, boxes);
        ServeSettingsFormSnapshots(&loop);

        // A stop signal closes the main window as "E&xit" would, without asking. Every
        // signal is taken, so none is left blocked for good whatever the window does.
        std::atomic<bool> ending{false};
        std::thread signalWaiter([&loop, &window, &stopSignals, &ending] {
            int received = 0;
            while (sigwait(&stopSignals, &received) == 0 && !ending)
                loop.Post([&window] { window.Stop(); });
        });

        if (theApp.InitInstance(commandLine, window))
            code = loop.Run();
        window.Destroy();
        // The pipe's thread has ended with the window.
        ServeSettingsFormSnapshots(nullptr);
        code = theApp.ExitInstance(code);

        // The waiter may still sit in sigwait when the program ended on its own.
        ending = true;
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
    }
    return code;
}
