/*
 * Hands messages and a quit from posting threads to the loop's thread under one lock, with the
 * wake-up set on each post or quit.
 */
#include "platform/PostQueue.h"

namespace platform {

void PostQueue::Post(std::function<void()> message)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Queue.push_back(std::move(message));
    m_Wake.Set();
}

void PostQueue::Quit(int exitCode)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Quit)
        m_ExitCode = exitCode;
    m_Quit = true;
    m_Wake.Set();
}

bool PostQueue::QuitRequested() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Quit;
}

int PostQueue::ExitCode() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ExitCode;
}

bool PostQueue::RunOne()
{
    std::function<void()> message;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Quit || m_Queue.empty()) {
            // A quit that TakeQuit has not reported yet leaves the wake-up set, so the loop's next
            // wait returns at once and can take the quit instead of sleeping through it.
            if (!m_Quit || m_QuitTaken)
                m_Wake.Reset();
            return false;
        }
        message = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // Outside the lock: a message may post, quit or wait itself.
    if (message)
        message();
    return true;
}

bool PostQueue::TakeQuit()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Quit || m_QuitTaken)
        return false;
    m_QuitTaken = true;
    m_Wake.Reset();
    return true;
}

} // namespace platform
