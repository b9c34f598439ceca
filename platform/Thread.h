#pragma once
// A worker thread that is created suspended and runs only once resumed, as the
// framework's threads are. Its ended event stands for the thread handle in waits.
// The operating-system threads under it are kept parked after a body returns and
// reused for the next one, since a server starts a short worker per host exchange.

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
    // false when no thread could be had for the body (it stays stored).
    bool Resume();
    // Waits for the body to return and be destroyed; safe to call more than once and
    // on a thread that was never resumed. Called by the body itself, it only lets go.
    void Join();

    bool Created() const { return static_cast<bool>(m_Body) || m_Run != nullptr; }
    bool Running() const { return m_Run != nullptr && !m_Ended->IsSetNoConsume(); }
    // Manual-reset event, set when the body has returned.
    Event& Ended() { return m_Ended->event; }

    // Operating-system threads waiting for a body.
    static int ParkedThreads();
    // Ends every parked thread and waits until each has gone.
    static void ReleaseParkedThreads();

private:
    struct EndedFlag {
        Event event{true, false};
        bool IsSetNoConsume() { return event.IsSet(); }
    };
    struct Run;

    std::function<void()> m_Body;
    std::shared_ptr<Run> m_Run;
    std::shared_ptr<EndedFlag> m_Ended = std::make_shared<EndedFlag>();
};

} // namespace platform
