#include "shell/ui/CQtMessageLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/Clock.h"

namespace {

constexpr QEventLoop::ProcessEventsFlags kPaintOnly = QEventLoop::ExcludeUserInputEvents |
                                                       QEventLoop::ExcludeSocketNotifiers;

} // namespace

CQtMessageLoop::CQtMessageLoop()
    : m_Notifier(std::make_unique<QSocketNotifier>(m_Wake.Fd(), QSocketNotifier::Read))
{
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, m_Notifier.get(), [this] { OnWake(); });
}

CQtMessageLoop::~CQtMessageLoop() = default;

void CQtMessageLoop::Post(std::function<void()> message)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Queue.push_back(std::move(message));
    m_Wake.Set();
}

bool CQtMessageLoop::RunOne()
{
    std::function<void()> message;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Quit || m_Queue.empty()) {
            // Nothing more to announce: the notifier stays quiet until the next post.
            if (!m_Quit || m_QuitPassedOn)
                m_Wake.Reset();
            return false;
        }
        message = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    if (message)
        message();
    return true;
}

void CQtMessageLoop::OnWake()
{
    // One at a time: a message that waits runs the later ones from its own nested wait.
    while (RunOne()) {
    }
    bool passOn = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Quit && !m_QuitPassedOn) {
            m_QuitPassedOn = true;
            m_Wake.Reset();
            passOn = true;
        }
    }
    if (passOn)
        EndLoops();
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
        QSocketNotifier* watch = notifier.get();
        QObject::connect(watch, &QSocketNotifier::activated, &loop, [&loop, &result, event, i, watch] {
            if (result == platform::kWaitTimeout && event->TryAcquire()) {
                result = static_cast<int>(i);
                // A pause nested in this wait must not find it ready again and again.
                watch->setEnabled(false);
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
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Quit)
        m_ExitCode = exitCode;
    m_Quit = true;
    // The GUI thread passes it on to its loops when it sees the wake-up.
    m_Wake.Set();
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

void CQtMessageLoop::PaintUntil(uint64_t deadline, const std::function<bool()>& done)
{
    // Qt's glib dispatcher runs socket notifiers whatever the flags say: what is
    // posted is held by switching the wake-up's notifier off for the pause.
    const bool announcing = m_Notifier->isEnabled();
    m_Notifier->setEnabled(false);
    QTimer wake;
    wake.setSingleShot(true);
    for (;;) {
        if (done && done())
            break;
        const uint64_t now = platform::TickCount();
        if (now >= deadline)
            break;
        wake.start(static_cast<int>(deadline - now));
        QCoreApplication::processEvents(kPaintOnly | QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(kPaintOnly);
    m_Notifier->setEnabled(announcing);
}

void CQtMessageLoop::PaintFor(int ms)
{
    PaintUntil(platform::TickCount() + static_cast<uint64_t>(ms > 0 ? ms : 0), nullptr);
}

void CQtMessageLoop::PaintNow(QWidget* shown)
{
    // A window mapped a moment ago is drawn only once the window system has put it on
    // the screen; everything uncovered before that (a closed menu, an answered
    // question) is exposed and drawn on the way.
    const auto onScreen = [shown] {
        return shown == nullptr || !shown->isVisible() ||
               (shown->windowHandle() != nullptr && shown->windowHandle()->isExposed());
    };
    PaintUntil(platform::TickCount() + kExposeWaitMs, onScreen);
    if (shown != nullptr && shown->isVisible())
        shown->repaint();
    PaintUntil(platform::TickCount(), nullptr);
}
