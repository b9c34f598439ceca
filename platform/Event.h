#pragma once
// Kernel-event stand-in. Each event owns an eventfd that is readable exactly while
// the event is signalled, so a network wait can poll() a socket and the event together.

#include <cstddef>
#include <initializer_list>
#include <mutex>

namespace platform {

inline constexpr int kInfinite = -1;
inline constexpr int kWaitTimeout = 258;   // the wait-timeout result callers compare with
inline constexpr int kWaitFailed = -1;

class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Wakes the current waiters and leaves the event not signalled.
    void Pulse();
    // Zero-wait test; on an auto-reset event a true result consumes the signal.
    bool IsSet();
    // true when signalled within timeoutMs (kInfinite waits for ever).
    bool Wait(int timeoutMs);

    bool ManualReset() const { return m_ManualReset; }
    // Readable while signalled; for poll() beside sockets. Never read it directly.
    int Fd() const { return m_Fd; }

    // Called after poll() reported Fd() readable: true when this waiter now owns the
    // signal (always for manual reset; for auto reset only the one that consumes it).
    bool TryAcquire();

private:
    void SetLocked();
    void ResetLocked();

    bool m_ManualReset;
    int m_Fd = -1;
    bool m_Signalled = false;
    std::mutex m_Lock;
};

// Waits for any of the events; returns the index of the first signalled one,
// kWaitTimeout when the time-out passed, kWaitFailed when the wait failed.
int WaitAny(Event* const* events, std::size_t count, int timeoutMs);
inline int WaitAny(std::initializer_list<Event*> events, int timeoutMs)
{
    return WaitAny(events.begin(), events.size(), timeoutMs);
}

} // namespace platform
