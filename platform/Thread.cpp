#include "platform/Thread.h"

namespace platform {

Thread::~Thread()
{
    Join();
}

bool Thread::Create(std::function<void()> body)
{
    if (m_Thread.joinable() || !body)
        return false;
    m_Body = std::move(body);
    m_Ended->event.Reset();
    return true;
}

bool Thread::Resume()
{
    if (!m_Body || m_Thread.joinable())
        return false;
    auto ended = m_Ended;
    auto body = std::move(m_Body);
    m_Body = nullptr;
    m_Thread = std::thread([body = std::move(body), ended]() {
        body();
        ended->event.Set();
    });
    return true;
}

void Thread::Join()
{
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() != std::this_thread::get_id())
            m_Thread.join();
        else
            m_Thread.detach();   // a body that ends its own thread object
    }
    m_Body = nullptr;
}

} // namespace platform
