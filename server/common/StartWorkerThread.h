#pragma once
// The start of a long-lived worker on the window thread: the thread is created
// suspended and resumed, then awaited with window messages still flowing until it
// reports started, start-failed or stop.

#include <functional>
#include <memory>

#include "platform/Event.h"
#include "platform/Thread.h"

// True when the thread signalled started. When it could not be created or resumed
// the notice is shown (logged; quiet in service mode) and thread is empty. Any other
// end of the wait (start-failed, stop, a quit) signals stop and joins the thread
// before returning false, so nothing the thread uses can go while it still runs.
bool StartWorkerThread(std::unique_ptr<platform::Thread>& thread, std::function<void()> body,
                       platform::Event& startFailed, platform::Event& started, platform::Event& stop,
                       const char* notice);
