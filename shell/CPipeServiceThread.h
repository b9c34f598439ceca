#pragma once
// The thread that serves the supervisor's pipe: it runs the pipe engine until its
// stop event is set. Starting an object whose thread still runs changes nothing, so a
// restart of the interfaces keeps one serving thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "utility/qvPipeServer.h"

class CPipeServiceThread {
public:
    CPipeServiceThread() = default;
    virtual ~CPipeServiceThread();
    CPipeServiceThread(const CPipeServiceThread&) = delete;
    CPipeServiceThread& operator=(const CPipeServiceThread&) = delete;

    // Take effect at the next start.
    void SetRestrictAccess(bool restrict) { m_RestrictAccess = restrict; }
    void SetTimeout(std::uint32_t milliseconds) { m_Timeout = milliseconds; }
    void SetContext(void* context) { m_Context = context; }
    void SetCallback(PipeRequestCallback callback) { m_Callback = callback; }

    bool Start(const std::string& pipeName);
    // true when the thread ended after an orderly stop of the engine; false when
    // never started.
    bool Stop();
    bool Running() const;

private:
    // What a start hands its thread: the settings may change meanwhile for the next one.
    struct CServeSettings {
        bool restrictAccess = false;
        std::uint32_t timeout = 0;
        std::string pipeName;
        void* context = nullptr;
        PipeRequestCallback callback = nullptr;
    };
    void ThreadProc(const CServeSettings& settings);

    std::unique_ptr<platform::Thread> m_Thread;
    std::unique_ptr<platform::Event> m_StopEvent;
    bool m_RestrictAccess = false;
    std::uint32_t m_Timeout = 0;
    void* m_Context = nullptr;
    PipeRequestCallback m_Callback = nullptr;
    std::atomic<int> m_ExitCode{0};
};
