/*
 * Implements events as a flag under a mutex, mirrored by an eventfd that is readable while the
 * flag is set. Set and Reset change both together, and TryAcquire tests the flag and consumes an
 * auto-reset signal. Waiting polls the descriptors but leaves the decision to TryAcquire, so a
 * thread woken too late simply polls again.
 */
#include "platform/Event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"

namespace platform {

Event::Event(bool manualReset, bool initiallySet)
    : m_ManualReset(manualReset)
{
    m_Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (initiallySet)
        Set();
}

Event::~Event()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

void Event::SetLocked()
{
    // Writing only on the change to signalled keeps the counter at 1 at most, so the single read
    // in ResetLocked empties it.
    if (m_Signalled)
        return;
    uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_Fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    m_Signalled = true;
}

void Event::ResetLocked()
{
    if (!m_Signalled)
        return;
    uint64_t value = 0;
    ssize_t n;
    do {
        n = ::read(m_Fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    m_Signalled = false;
}

void Event::Set()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    SetLocked();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    ResetLocked();
}

void Event::Pulse()
{
    Set();
    // Give the threads already polling a chance to see the signal; a pulse is a
    // best-effort wake-up by nature.
    std::this_thread::yield();
    SleepMs(1);
    Reset();
}

bool Event::TryAcquire()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Signalled)
        return false;
    // Cleared under the same lock as the test, so one signal releases only one waiter.
    if (!m_ManualReset)
        ResetLocked();
    return true;
}

bool Event::IsSet()
{
    return TryAcquire();
}

bool Event::Wait(int timeoutMs)
{
    Event* self = this;
    return WaitAny(&self, 1, timeoutMs) == 0;
}

int WaitAny(Event* const* events, std::size_t count, int timeoutMs)
{
    if (count == 0)
        return kWaitFailed;
    // Waits are on few events; only a long list needs the heap.
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd* fds = few;
    if (count > sizeof few / sizeof few[0]) {
        many.resize(count);
        fds = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || events[i]->Fd() < 0)
            return kWaitFailed;
        fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
    }
    const uint64_t start = TickCount();
    for (;;) {
        // Tested before the time-out, so a zero time-out still sees a signalled event. The lowest
        // index wins when several are set.
        for (std::size_t i = 0; i < count; ++i) {
            if (events[i]->TryAcquire())
                return static_cast<int>(i);
        }
        int wait = timeoutMs;
        if (timeoutMs != kInfinite) {
            const uint64_t elapsed = TickCount() - start;
            if (elapsed >= static_cast<uint64_t>(timeoutMs))
                return kWaitTimeout;
            // Only the rest is waited after a wake-up that brought nothing: 100 ms with 30 elapsed
            // leaves 70.
            wait = static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed);
        }
        int rc = ::poll(fds, count, wait);
        if (rc < 0 && errno != EINTR)
            return kWaitFailed;
        // Readable or not, loop: TryAcquire decides, and an auto-reset signal taken by
        // another waiter sends us back to poll.
    }
}

} // namespace platform
