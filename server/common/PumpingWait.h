#pragma once
// Waits on the window thread that keep its messages flowing: timers, posted view
// messages and repaints go on running while a starter waits for its worker.

#include <cstddef>

#include "platform/Event.h"

// Waits for any of the handles while dispatching the thread's messages. Returns the
// index of the signalled handle, or -1 when the quit was asked for (it stays asked
// for, so every outer loop ends too) or the wait failed.
int PumpingWait(std::size_t count, platform::Event* const* handles);

// The same with a time-out: kWaitTimeout when it passed first. A thread without a
// message loop only waits.
int PumpingWaitFor(std::size_t count, platform::Event* const* handles, int timeoutMs);
