/*
 * Wraps the steady clock, the thread sleep and the reentrant calendar conversions.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

uint64_t TickCount()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::tm LocalTime(std::time_t t)
{
    // 0 means now, so the epoch second itself cannot be converted.
    if (t == 0)
        t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::tm UtcTime(std::time_t t)
{
    if (t == 0)
        t = std::time(nullptr);
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

} // namespace platform
