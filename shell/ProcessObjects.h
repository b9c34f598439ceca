#pragma once
// The process's server context, defined in shell/ProcessObjects.cpp over the main table,
// the parameter store and the shutdown event, which nothing else names. The interface
// controller hands it to the workers it starts; tests of the whole process read it.

#include "server/queue/CServerContext.h"

extern CServerContext g_ServerContext;
