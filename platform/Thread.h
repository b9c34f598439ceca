#pragma once
// A worker thread that is created suspended and runs only once resumed, as the
// framework's threads are. Its ended event stands for the thread handle in waits.

#include <functional>
#include <memory>
#include <thread>

#include "platform/Event.h"

namespace platform {

class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body) { Create(std::move(body)); }
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Stores the body; nothing runs until Resume. Refused while a thread is running.
    bool Create(std::function<void()> body);
    bool Resume();
    // Waits for the body to return; safe to call more than once and on a thread that
    // was never resumed.
    void Join();

    bool Created() const { return static_cast<bool>(m_Body) || m_Thread.joinable(); }
    bool Running() const { return m_Thread.joinable() && !m_Ended->IsSetNoConsume(); }
    // Manual-reset event, set when the body has returned.
    Event& Ended() { return m_Ended->event; }

private:
    struct EndedFlag {
        Event event{true, false};
        bool IsSetNoConsume() { return event.IsSet(); }
    };
    std::function<void()> m_Body;
    std::thread m_Thread;
    std::shared_ptr<EndedFlag> m_Ended = std::make_shared<EndedFlag>();
};

} // namespace platform
