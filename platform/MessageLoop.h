#pragma once
// The window thread's message queue as a port: messages posted from any thread run
// on the loop's thread; nested waits keep dispatching them; a quit ends every wait.
// The quit is sticky: once asked for, every wait returns at once and the outer loop
// ends too.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/Event.h"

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

    // The loop of the calling thread, or none.
    static MessageLoop* Current();
    static void SetCurrent(MessageLoop* loop);
};

// The loop of a service or test run: no window, only posted messages.
class HeadlessMessageLoop : public MessageLoop {
public:
    HeadlessMessageLoop() = default;
    void Post(std::function<void()> message) override;
    int PumpUntil(Event* const* events, std::size_t count, int timeoutMs = kInfinite) override;
    void Quit(int exitCode) override;
    bool QuitRequested() const override;
    int ExitCode() const override;
    int Run() override;

private:
    bool RunOne();

    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Queue;
    Event m_Wake{false, false};
    bool m_Quit = false;
    int m_ExitCode = 0;
};

} // namespace platform
