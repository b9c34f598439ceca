/*
 * Creates and resumes a worker, then pumps messages until one of three events tells how the start
 * went, and ends the worker again unless it succeeded.
 */
#include "server/common/StartWorkerThread.h"

#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/common/PumpingWait.h"

bool StartWorkerThread(std::unique_ptr<platform::Thread>& thread, std::function<void()> body,
                       platform::Event& startFailed, platform::Event& started, platform::Event& stop,
                       const char* notice)
{
    thread = std::make_unique<platform::Thread>();
    if (!thread->Create(std::move(body)) || !thread->Resume()) {
        thread.reset();
        ShowTimedNotice(notice, true, g_RunMode.StartedAsService(), 0);
        return false;
    }
    // The order gives the result its meaning: only index 1 is success.
    platform::Event* handles[] = {&startFailed, &started, &stop};
    if (PumpingWait(3, handles) == 1)
        return true;
    // Set before Join, since a worker still waiting for stop would keep Join from returning.
    stop.Set();
    thread->Join();
    return false;
}
