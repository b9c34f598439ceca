#pragma once
// The window thread's message queue as a port: messages posted from any thread run
// on the loop's thread; nested waits keep dispatching them; a quit ends every wait.
// The quit is sticky: once asked for, every wait returns at once and the outer loop
// ends too. Timers tick on the loop's thread wherever it turns, except in a pause.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/Event.h"
#include "platform/PostQueue.h"

namespace platform {

class MessageLoop {
public:
    virtual ~MessageLoop() = default;

    // Thread-safe; the message runs later on the loop's thread.
    virtual void Post(std::function<void()> message) = 0;
    // Dispatches messages until one of the events is signalled (its index), the quit
    // is seen (-1) or the time-out passes (kWaitTimeout). Must run on the loop's thread.
    virtual int PumpUntil(Event* const* events, std::size_t count, int timeoutMs = kInfinite) = 0;
    virtual void Quit(int exitCode) = 0;
    virtual bool QuitRequested() const = 0;
    virtual int ExitCode() const = 0;
    // The main loop: dispatches until the quit, returns its exit code.
    virtual int Run() = 0;

    // On the loop's thread: the callback runs there every intervalMs milliseconds,
    // while the loop dispatches (Run and every wait), as a posted message would: a
    // tick that falls due while the loop does not turn comes once, when it turns
    // again. A timer does not tick inside its own callback, and none ticks after the
    // quit. Setting an id again replaces its timer.
    virtual void SetTimer(int id, int intervalMs, std::function<void()> callback) = 0;
    // On the loop's thread; an id with no timer is no fault.
    virtual void KillTimer(int id) = 0;

    // On the loop's thread: a pause of a sequence. For ms milliseconds nothing posted
    // runs, no timer ticks and no input is taken, but windows go on drawing; what fell
    // due meanwhile comes when the loop turns again.
    virtual void Pause(int ms) = 0;

    // The loop of the calling thread, or none.
    static MessageLoop* Current();
    static void SetCurrent(MessageLoop* loop);
};

// The loop of a service or test run: no window, only posted messages and timers.
class HeadlessMessageLoop : public MessageLoop {
public:
    HeadlessMessageLoop() = default;
    void Post(std::function<void()> message) override;
    int PumpUntil(Event* const* events, std::size_t count, int timeoutMs = kInfinite) override;
    void Quit(int exitCode) override;
    bool QuitRequested() const override;
    int ExitCode() const override;
    int Run() override;
    void SetTimer(int id, int intervalMs, std::function<void()> callback) override;
    void KillTimer(int id) override;
    // With no window to draw, the thread only sleeps.
    void Pause(int ms) override;

private:
    struct Timer {
        uint64_t intervalMs = 0;
        uint64_t due = 0;
        std::function<void()> callback;
        bool ticking = false;
    };
    // Runs the callback of every timer that is due, once.
    void RunDueTimers();
    // Milliseconds until the next tick, kInfinite with no timer to wait for.
    int MsToNextTick() const;

    PostQueue m_Posts;
    // The loop's thread only.
    std::map<int, Timer> m_Timers;
};

} // namespace platform
