/*
 * Turns a wait on several events into one result code, pumping messages when the calling thread
 * has a loop and blocking plainly when it has none.
 */
#include "server/common/PumpingWait.h"

#include "platform/MessageLoop.h"

int PumpingWaitFor(std::size_t count, platform::Event* const* handles, int timeoutMs)
{
    platform::MessageLoop* loop = platform::MessageLoop::Current();
    const int rc = loop != nullptr ? loop->PumpUntil(handles, count, timeoutMs)
                                   : platform::WaitAny(handles, count, timeoutMs);
    if (rc == platform::kWaitTimeout)
        return rc;
    // With three handles only 0, 1 and 2 pass; 3 or another negative code becomes -1.
    if (rc < 0 || static_cast<std::size_t>(rc) >= count)
        return -1;
    return rc;
}

int PumpingWait(std::size_t count, platform::Event* const* handles)
{
    return PumpingWaitFor(count, handles, platform::kInfinite);
}
