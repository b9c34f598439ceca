#pragma once
// The window thread's message loop on Qt: posted messages wait in the loop's post
// queue whose wake-up event a socket notifier on the GUI thread watches, so they run
// there in order, also inside nested waits; a nested wait runs a QEventLoop that also
// watches the events' descriptors; the quit is sticky and ends every nested wait and
// the main loop. Nothing a poster hands over is owned by Qt across threads. The
// loop's timers are Qt timers of the GUI thread. A pause of a sequence on the window
// thread runs nothing posted, no tick of the loop's timers and takes no input, but
// the windows go on drawing through it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "platform/PostQueue.h"

class QEventLoop;
class QSocketNotifier;
class QWidget;

class CQtMessageLoop : public platform::MessageLoop {
public:
    // On the GUI thread, once the Qt application exists.
    CQtMessageLoop();
    ~CQtMessageLoop() override;

    void Post(std::function<void()> message) override;
    int PumpUntil(platform::Event* const* events, std::size_t count, int timeoutMs = platform::kInfinite) override;
    void Quit(int exitCode) override;
    bool QuitRequested() const override;
    int ExitCode() const override;
    int Run() override;
    void SetTimer(int id, int intervalMs, std::function<void()> callback) override;
    void KillTimer(int id) override;
    // Exposed windows repaint and Qt's own timers of the thread fire through it.
    void Pause(int ms) override;

    // On the GUI thread: what waits to be drawn is drawn now, and the window given
    // (when shown) once it is on the screen, waited for at most kExposeWaitMs; as in a
    // pause, nothing posted runs and no input is taken.
    void PaintNow(QWidget* shown);
    static constexpr int kExposeWaitMs = 500;

private:
    // Paint-only dispatching until the deadline or until done() holds.
    void PaintUntil(uint64_t deadline, const std::function<bool()>& done);

    // On the GUI thread: what the wake-up event announced.
    void OnWake();
    // On the GUI thread: ends the nested waits and the main loop.
    void EndLoops();
    // On the GUI thread: a tick of the Qt timer with that Qt id.
    void OnQtTimer(int qtId);
    void Tick(int id);

    class CTimerHost;
    struct Timer {
        int qtId = 0;
        std::function<void()> callback;
        bool ticking = false;
    };

    platform::PostQueue m_Posts;
    // GUI thread only.
    std::unique_ptr<QSocketNotifier> m_Notifier;
    std::vector<QEventLoop*> m_Nested;
    bool m_InMainLoop = false;
    std::unique_ptr<CTimerHost> m_TimerHost;
    std::map<int, Timer> m_Timers;
    // Inside a pause: the timers that fell due meanwhile, ticked once it ends.
    bool m_Painting = false;
    std::set<int> m_HeldTicks;
};
