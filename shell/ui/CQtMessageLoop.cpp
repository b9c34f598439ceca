#include "shell/ui/CQtMessageLoop.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include "platform/Clock.h"

namespace {

constexpr QEventLoop::ProcessEventsFlags kPaintOnly = QEventLoop::ExcludeUserInputEvents |
                                                       QEventLoop::ExcludeSocketNotifiers;

} // namespace

// Receives the Qt timers that stand for the loop's timers: a timer killed inside its
// own tick leaves no object to delete under Qt's feet, as a QTimer per timer would.
class CQtMessageLoop::CTimerHost : public QObject {
public:
    explicit CTimerHost(CQtMessageLoop& loop) : m_Loop(loop) {}

protected:
    void timerEvent(QTimerEvent* event) override { m_Loop.OnQtTimer(event->timerId()); }

private:
    CQtMessageLoop& m_Loop;
};

CQtMessageLoop::CQtMessageLoop()
    : m_Notifier(std::make_unique<QSocketNotifier>(m_Posts.Wake().Fd(), QSocketNotifier::Read)),
      m_TimerHost(std::make_unique<CTimerHost>(*this))
{
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, m_Notifier.get(), [this] { OnWake(); });
}

CQtMessageLoop::~CQtMessageLoop() = default;

void CQtMessageLoop::Post(std::function<void()> message)
{
    m_Posts.Post(std::move(message));
}

void CQtMessageLoop::OnWake()
{
    // One at a time: a message that waits runs the later ones from its own nested wait.
    while (m_Posts.RunOne()) {
    }
    if (m_Posts.TakeQuit())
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
        // A coarse timer may end the wait a few milliseconds before its time.
        timer.setTimerType(Qt::PreciseTimer);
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
    // The GUI thread passes it on to its loops when it sees the wake-up.
    m_Posts.Quit(exitCode);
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
    return m_Posts.QuitRequested();
}

int CQtMessageLoop::ExitCode() const
{
    return m_Posts.ExitCode();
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

void CQtMessageLoop::SetTimer(int id, int intervalMs, std::function<void()> callback)
{
    KillTimer(id);
    Timer& timer = m_Timers[id];
    timer.qtId = m_TimerHost->startTimer(std::max(intervalMs, 1), Qt::PreciseTimer);
    timer.callback = std::move(callback);
}

void CQtMessageLoop::KillTimer(int id)
{
    const auto it = m_Timers.find(id);
    if (it == m_Timers.end())
        return;
    m_TimerHost->killTimer(it->second.qtId);
    m_Timers.erase(it);
    m_HeldTicks.erase(id);
}

void CQtMessageLoop::OnQtTimer(int qtId)
{
    const auto it = std::find_if(m_Timers.begin(), m_Timers.end(),
                                 [qtId](const auto& entry) { return entry.second.qtId == qtId; });
    if (it == m_Timers.end() || QuitRequested())
        return;
    if (m_Painting)
        m_HeldTicks.insert(it->first);
    else
        Tick(it->first);
}

void CQtMessageLoop::Tick(int id)
{
    const auto it = m_Timers.find(id);
    if (it == m_Timers.end() || it->second.ticking)
        return;
    // A copy: the callback may kill or replace its own timer.
    const std::function<void()> callback = it->second.callback;
    it->second.ticking = true;
    if (callback)
        callback();
    const auto after = m_Timers.find(id);
    if (after != m_Timers.end())
        after->second.ticking = false;
}

void CQtMessageLoop::PaintUntil(uint64_t deadline, const std::function<bool()>& done)
{
    // Qt's glib dispatcher runs socket notifiers whatever the flags say: what is
    // posted is held by switching the wake-up's notifier off for the pause, and the
    // loop's timers hold their ticks until it ends.
    const bool announcing = m_Notifier->isEnabled();
    const bool painting = m_Painting;
    m_Notifier->setEnabled(false);
    m_Painting = true;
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
    m_Painting = painting;
    if (!m_Painting) {
        // A held tick comes once, when the loop turns again, after what was posted.
        for (int id : m_HeldTicks)
            m_Posts.Post([this, id] { Tick(id); });
        m_HeldTicks.clear();
    }
}

void CQtMessageLoop::Pause(int ms)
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
