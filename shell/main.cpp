// Headless start and stop of the server until the window stands in its place.
#include <csignal>
#include <pthread.h>

int main(int, char**)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Block the stop signals before any thread exists so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
