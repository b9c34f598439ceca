#include "shell/HeadlessMain.h"

#include <csignal>
#include <pthread.h>
#include <thread>

#include "platform/MessageLoop.h"
#include "server/common/CRunMode.h"
#include "shell/CHeadlessServer.h"

int RunHeadlessMain(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Block the stop signals before any thread exists so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::HeadlessMessageLoop loop;
    CHeadlessServer server(loop);

    // A stop signal asks the server to close, as the window's close would.
    std::thread signalWaiter([&server, &stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.RequestClose();
    });

    const int code = server.Run(CRunMode::CommandLineText(argc, argv));

    // The waiter may still sit in sigwait when the server ended on its own.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return code;
}
