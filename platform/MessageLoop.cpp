/*
 * Runs posted messages and timer callbacks on the thread that waits in PumpUntil, until a caller's
 * event is signalled, the time runs out or a quit is requested. Post and Quit go through m_Posts,
 * whose wake event is waited on beside the caller's events. Callbacks may pump again, so the timer
 * code allows for nested calls that change m_Timers.
 */
#include "platform/MessageLoop.h"

#include <algorithm>
#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {
// One pointer per thread: a loop set on one thread is not seen by others.
thread_local MessageLoop* t_Current = nullptr;
}

MessageLoop* MessageLoop::Current()
{
    return t_Current;
}

void MessageLoop::SetCurrent(MessageLoop* loop)
{
    t_Current = loop;
}

void HeadlessMessageLoop::Post(std::function<void()> message)
{
    m_Posts.Post(std::move(message));
}

int HeadlessMessageLoop::PumpUntil(Event* const* events, std::size_t count, int timeoutMs)
{
    std::vector<Event*> all(events, events + count);
    // The wake event goes last, at index count, so the caller's indexes stay unchanged and its
    // events come first when several are signalled.
    all.push_back(&m_Posts.Wake());
    const uint64_t start = TickCount();
    for (;;) {
        while (m_Posts.RunOne()) {
        }
        // Quit is checked before the caller's events. kWaitFailed is -1 too, so QuitRequested()
        // tells the two apart.
        if (QuitRequested())
            return -1;
        // What a tick posts sets the wake event: the wait below comes round again.
        RunDueTimers();
        int wait = timeoutMs;
        if (timeoutMs != kInfinite) {
            // The time left is worked out anew each round, so messages and ticks do not extend the
            // time-out: 500 ms with 120 elapsed leaves 380.
            const uint64_t elapsed = TickCount() - start;
            wait = elapsed >= static_cast<uint64_t>(timeoutMs) ? 0 : static_cast<int>(timeoutMs - elapsed);
        }
        const int tick = MsToNextTick();
        const bool tickFirst = tick != kInfinite && (wait == kInfinite || tick < wait);
        const int rc = WaitAny(all.data(), all.size(), tickFirst ? tick : wait);
        // Only the shortened wait for a tick ran out, not the caller's time; the next round runs
        // the timer.
        if (rc == kWaitTimeout && tickFirst)
            continue;
        if (rc == kWaitTimeout || rc == kWaitFailed)
            return rc;
        if (static_cast<std::size_t>(rc) < count)
            return rc;
        // the wake event: new messages or the quit, go round again
    }
}

void HeadlessMessageLoop::RunDueTimers()
{
    const uint64_t now = TickCount();
    // Ids are collected first because callbacks may add or erase timers, which would upset a walk
    // over the map.
    std::vector<int> due;
    for (const auto& [id, timer] : m_Timers) {
        if (!timer.ticking && timer.due <= now)
            due.push_back(id);
    }
    for (int id : due) {
        auto it = m_Timers.find(id);
        // An earlier callback may have killed it, or a nested wait already run it.
        if (it == m_Timers.end() || it->second.ticking || it->second.due > now || QuitRequested())
            continue;
        Timer& timer = it->second;
        // One tick however late the loop came: the next falls due on the interval.
        timer.due += timer.intervalMs;
        // With interval 100 and due 1000, a tick at 1030 sets 1100; one at 1350 skips the missed
        // ticks and sets 1450.
        if (timer.due <= now)
            timer.due = now + timer.intervalMs;
        timer.ticking = true;
        // A copy: the callback may kill or replace its own timer.
        const std::function<void()> callback = timer.callback;
        if (callback)
            callback();
        // Looked up again because the callback may have erased the entry, leaving the reference
        // dangling.
        it = m_Timers.find(id);
        if (it != m_Timers.end())
            it->second.ticking = false;
    }
}

int HeadlessMessageLoop::MsToNextTick() const
{
    const uint64_t now = TickCount();
    uint64_t next = UINT64_MAX;
    for (const auto& [id, timer] : m_Timers) {
        // A timer whose callback is running is left out, or a nested wait would keep waking for a
        // tick it may not run.
        if (!timer.ticking)
            next = std::min(next, timer.due);
    }
    if (next == UINT64_MAX)
        return kInfinite;
    return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, INT32_MAX));
}

void HeadlessMessageLoop::SetTimer(int id, int intervalMs, std::function<void()> callback)
{
    const uint64_t interval = static_cast<uint64_t>(std::max(intervalMs, 1));
    // Setting an existing id replaces its interval and callback but leaves its ticking mark, so a
    // callback that resets its own timer is still not re-entered.
    Timer& timer = m_Timers[id];
    timer.intervalMs = interval;
    timer.due = TickCount() + interval;
    timer.callback = std::move(callback);
}

void HeadlessMessageLoop::KillTimer(int id)
{
    m_Timers.erase(id);
}

void HeadlessMessageLoop::Pause(int ms)
{
    SleepMs(static_cast<unsigned>(ms > 0 ? ms : 0));
}

void HeadlessMessageLoop::Quit(int exitCode)
{
    m_Posts.Quit(exitCode);
}

bool HeadlessMessageLoop::QuitRequested() const
{
    return m_Posts.QuitRequested();
}

int HeadlessMessageLoop::ExitCode() const
{
    return m_Posts.ExitCode();
}

int HeadlessMessageLoop::Run()
{
    PumpUntil(nullptr, 0, kInfinite);
    return ExitCode();
}

} // namespace platform
