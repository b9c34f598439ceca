#include "shell/ui/CQtMessageLoop.h"

#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

CQtMessageLoop::CQtMessageLoop() = default;

CQtMessageLoop::~CQtMessageLoop() = default;

void CQtMessageLoop::Post(std::function<void()> message)
{
    QMetaObject::invokeMethod(&m_Receiver, [message = std::move(message)] {
        if (message)
            message();
    }, Qt::QueuedConnection);
}

int CQtMessageLoop::PumpUntil(platform::Event* const* events, std::size_t count, int timeoutMs)
{
    // What is queued already runs first, as the headless loop does.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (QuitRequested())
        return -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i]->IsSet())
            return static_cast<int>(i);
    }
    if (timeoutMs == 0)
        return platform::kWaitTimeout;

    QEventLoop loop;
    int result = platform::kWaitTimeout;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (std::size_t i = 0; i < count; ++i) {
        auto notifier = std::make_unique<QSocketNotifier>(events[i]->Fd(), QSocketNotifier::Read);
        platform::Event* event = events[i];
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&loop, &result, event, i] {
            if (result == platform::kWaitTimeout && event->TryAcquire()) {
                result = static_cast<int>(i);
                loop.exit(0);
            }
        });
        notifiers.push_back(std::move(notifier));
    }
    QTimer timer;
    if (timeoutMs != platform::kInfinite) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        timer.start(timeoutMs);
    }
    m_Nested.push_back(&loop);
    if (!QuitRequested())
        loop.exec();
    m_Nested.pop_back();
    if (result == platform::kWaitTimeout && QuitRequested())
        return -1;
    return result;
}

void CQtMessageLoop::Quit(int exitCode)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Quit)
            m_ExitCode = exitCode;
        m_Quit = true;
    }
    if (QThread::currentThread() == m_Receiver.thread())
        EndLoops();
    else
        QMetaObject::invokeMethod(&m_Receiver, [this] { EndLoops(); }, Qt::QueuedConnection);
}

void CQtMessageLoop::EndLoops()
{
    for (QEventLoop* loop : m_Nested)
        loop->exit(0);
    // Only a running main loop is told: Qt's own quit also makes every event loop that
    // starts later on this thread return at once.
    if (m_InMainLoop)
        QCoreApplication::exit(ExitCode());
}

bool CQtMessageLoop::QuitRequested() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Quit;
}

int CQtMessageLoop::ExitCode() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ExitCode;
}

int CQtMessageLoop::Run()
{
    if (!QuitRequested()) {
        m_InMainLoop = true;
        QCoreApplication::exec();
        m_InMainLoop = false;
    }
    return ExitCode();
}
