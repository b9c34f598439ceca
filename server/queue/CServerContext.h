#pragma once
// What one server's workers share: the main table of records, the merchant parameters
// they read a copy of at a time, the event that ends every wait while the server goes
// down, and the limits a test may shorten. The process builds its one context in
// shell/ProcessObjects.cpp and hands it, with the exchange owner, to the Rezar
// processor, the reversal worker and the lanes' listener; a test builds its own.

#include <atomic>

#include "platform/Event.h"

class CProtectedStore;
class CTransactionTable;

struct CServerContext {
    CTransactionTable& m_Transactions;
    CProtectedStore& m_Parameters;
    // Set while the server goes down: every wait for a host or OLMS reply ends at once
    // and no request id is handed out. Manual reset, so no waiter consumes it.
    platform::Event& m_Cancel;

    // The limits, 0 for the product's own: the longest wait between the Rezar thread's
    // passes, the host exchanges under way at once, the wait for a host reply.
    std::atomic<int> m_PassIntervalMs{0};
    std::atomic<int> m_MaxInFlight{0};
    std::atomic<int> m_ReplyTimeoutMs{0};
};
