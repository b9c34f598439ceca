#include "platform/MessageLoop.h"

#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {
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
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Queue.push_back(std::move(message));
    }
    m_Wake.Set();
}

bool HeadlessMessageLoop::RunOne()
{
    std::function<void()> message;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Quit || m_Queue.empty())
            return false;
        message = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    if (message)
        message();
    return true;
}

int HeadlessMessageLoop::PumpUntil(Event* const* events, std::size_t count, int timeoutMs)
{
    std::vector<Event*> all(events, events + count);
    all.push_back(&m_Wake);
    const uint64_t start = TickCount();
    for (;;) {
        while (RunOne()) {
        }
        if (QuitRequested())
            return -1;
        int wait = timeoutMs;
        if (timeoutMs != kInfinite) {
            const uint64_t elapsed = TickCount() - start;
            wait = elapsed >= static_cast<uint64_t>(timeoutMs) ? 0 : static_cast<int>(timeoutMs - elapsed);
        }
        const int rc = WaitAny(all.data(), all.size(), wait);
        if (rc == kWaitTimeout || rc == kWaitFailed)
            return rc;
        if (static_cast<std::size_t>(rc) < count)
            return rc;
        // the wake event: new messages, go round again
    }
}

void HeadlessMessageLoop::Quit(int exitCode)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Quit)
            m_ExitCode = exitCode;
        m_Quit = true;
    }
    m_Wake.Set();
}

bool HeadlessMessageLoop::QuitRequested() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Quit;
}

int HeadlessMessageLoop::ExitCode() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ExitCode;
}

int HeadlessMessageLoop::Run()
{
    PumpUntil(nullptr, 0, kInfinite);
    return ExitCode();
}

} // namespace platform
