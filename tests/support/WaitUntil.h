#pragma once
// Waits for something another thread or process brings about: asks the condition
// every few milliseconds until it holds or the time is up.

#include <functional>

// The default is long enough for a machine under a full parallel run; a wait that
// succeeds returns as soon as the condition holds, so only a failure waits it out.
inline constexpr int kWaitUntilDefaultMs = 15000;

// true as soon as condition() holds; false when it still does not after timeoutMs
// (it is asked once more at the end).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitUntilDefaultMs);
