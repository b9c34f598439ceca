#pragma once
// Set while the server goes down: every wait for a host or OLMS reply ends at once
// and no request id is handed out. Manual reset, so no waiter consumes it.

#include "platform/Event.h"

extern platform::Event g_ShutdownEvent;
