#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since an arbitrary start; never goes backwards.
uint64_t TickCount();
void SleepMs(unsigned ms);
// Local calendar time of t (now when t is 0).
std::tm LocalTime(std::time_t t = 0);
std::tm UtcTime(std::time_t t = 0);

} // namespace platform
