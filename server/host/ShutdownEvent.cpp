/*
 * Defines the one event that CRezarProcessor::Start resets and Stop sets.
 */
#include "server/host/ShutdownEvent.h"

platform::Event g_ShutdownEvent{true, false};
