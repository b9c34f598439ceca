#pragma once
// The window thread's message loop on Qt: posted messages run as queued calls on the
// GUI thread; a nested wait runs a QEventLoop that also watches the events' descriptors;
// the quit is sticky and ends every nested wait and the main loop.

#include <mutex>
#include <vector>

#include <QObject>

#include "platform/MessageLoop.h"

class QEventLoop;

class CQtMessageLoop : public platform::MessageLoop {
public:
    CQtMessageLoop();
    ~CQtMessageLoop() override;

    void Post(std::function<void()> message) override;
    int PumpUntil(platform::Event* const* events, std::size_t count, int timeoutMs = platform::kInfinite) override;
    void Quit(int exitCode) override;
    bool QuitRequested() const override;
    int ExitCode() const override;
    int Run() override;

private:
    // On the GUI thread: ends the nested waits and the main loop.
    void EndLoops();

    QObject m_Receiver;
    mutable std::mutex m_Lock;
    bool m_Quit = false;
    int m_ExitCode = 0;
    // GUI thread only.
    std::vector<QEventLoop*> m_Nested;
    bool m_InMainLoop = false;
};
