#pragma once
// What is posted to a message loop, and its quit: messages handed over from any
// thread wait here in order until the loop's thread runs them. The wake-up event is
// set while something waits to be announced to the loop's thread: a message, or a
// quit the loop has not taken yet. The quit is sticky and keeps its first exit code:
// once asked for, nothing posted runs any more.

#include <deque>
#include <functional>
#include <mutex>

#include "platform/Event.h"

namespace platform {

class PostQueue {
public:
    PostQueue() = default;
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    // Any thread.
    void Post(std::function<void()> message);
    void Quit(int exitCode);
    bool QuitRequested() const;
    int ExitCode() const;

    // The loop's thread: runs the oldest message; false when none waits or the quit
    // has come. With nothing left to announce, the wake-up is reset.
    bool RunOne();
    // The loop's thread: true once, the first time it is asked after the quit, so
    // that the loop ends its waits then; the wake-up is reset with it.
    bool TakeQuit();

    // Readable while there is something to announce: for WaitAny or a notifier.
    Event& Wake() { return m_Wake; }

private:
    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Queue;
    // Reset only under the lock, so that no post's wake-up is lost.
    Event m_Wake{true, false};
    bool m_Quit = false;
    bool m_QuitTaken = false;
    int m_ExitCode = 0;
};

} // namespace platform
