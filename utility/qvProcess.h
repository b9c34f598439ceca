#pragma once
// Starts another program and watches it. The program is started directly (no shell), with
// the caller's environment and current folder and with only the standard descriptors
// inherited. The command line is split into arguments at blanks; double quotes group.

#include <cstdint>
#include <sys/types.h>

#include "utility/qvString.h"

class qvProcess {
public:
    qvProcess() = default;
    ~qvProcess() { CloseHandles(); }
    qvProcess(const qvProcess&) = delete;
    qvProcess& operator=(const qvProcess&) = delete;

    bool Launch(const qvString& applicationPath, const qvString& commandLine, bool wait);
    // 0 while running, when nothing was started or the state cannot be read; otherwise the
    // exit code (128 + the signal number for a program ended by a signal).
    std::int32_t ExitCode();
    bool HasEnded();
    void CloseHandles();

    int ProcessHandle() const { return m_ProcessHandle; }
    pid_t ProcessId() const { return m_ProcessId; }

    static constexpr std::int32_t kStillActive = 259;

private:
    bool Poll(std::int32_t& exitCode);

    int m_ProcessHandle = 0;  // a pidfd; 0 when none
    int m_ThreadHandle = 0;   // no separate thread handle on this platform
    pid_t m_ProcessId = 0;
    pid_t m_ThreadId = 0;
    bool m_Reaped = false;
    std::int32_t m_ExitCode = 0;
};

// Waits until the process of the pidfd has ended; true when it has, false when the wait
// fails.
bool WaitWhilePumping(int processHandle);
