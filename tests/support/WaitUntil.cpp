/*
 * Polls a condition every 5 ms against a deadline; a timeout of zero or less still asks it exactly
 * once.
 */
#include "tests/support/WaitUntil.h"

#include <cstdint>

#include "platform/Clock.h"

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    while (platform::TickCount() < deadline) {
        if (condition())
            return true;
        platform::SleepMs(5);
    }
    return condition();
}
