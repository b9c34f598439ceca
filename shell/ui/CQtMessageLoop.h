#pragma once
// The window thread's message loop on Qt: posted messages wait in a queue of our own
// whose wake-up event a socket notifier on the GUI thread watches, so they run there
// in order, also inside nested waits; a nested wait runs a QEventLoop that also
// watches the events' descriptors; the quit is sticky and ends every nested wait and
// the main loop. Nothing a poster hands over is owned by Qt across threads. A pause
// of a sequence on the window thread runs nothing posted and takes no input, but the
// windows go on drawing through it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/MessageLoop.h"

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

    // On the GUI thread: ms milliseconds in which nothing posted runs and no input is
    // taken, while exposed windows repaint and the thread's timers fire.
    void PaintFor(int ms);
    // On the GUI thread: what waits to be drawn is drawn now, and the window given
    // (when shown) once it is on the screen, waited for at most kExposeWaitMs; again
    // without running anything posted or taking input.
    void PaintNow(QWidget* shown);
    static constexpr int kExposeWaitMs = 500;

private:
    // Paint-only dispatching until the deadline or until done() holds.
    void PaintUntil(uint64_t deadline, const std::function<bool()>& done);

    // On the GUI thread: what the wake-up event announced.
    void OnWake();
    bool RunOne();
    // On the GUI thread: ends the nested waits and the main loop.
    void EndLoops();

    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Queue;
    // Set while messages wait or a quit is to be passed on; reset under the lock.
    platform::Event m_Wake{true, false};
    bool m_Quit = false;
    bool m_QuitPassedOn = false;
    int m_ExitCode = 0;
    // GUI thread only.
    std::unique_ptr<QSocketNotifier> m_Notifier;
    std::vector<QEventLoop*> m_Nested;
    bool m_InMainLoop = false;
};
