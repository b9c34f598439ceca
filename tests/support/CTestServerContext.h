#pragma once
// A test's own server context: a main table and a stop event of its own, over the
// process's parameter store (which the host and OLMS set-ups of the tests fill).

#include "platform/Event.h"
#include "server/config/CProtectedStore.h"
#include "server/queue/CServerContext.h"
#include "server/queue/CTransactionTable.h"

class CTestServerContext {
public:
    CTestServerContext() = default;
    CTestServerContext(const CTestServerContext&) = delete;
    CTestServerContext& operator=(const CTestServerContext&) = delete;

    CServerContext& Context() { return m_Context; }

private:
    CTransactionTable m_Transactions;
    platform::Event m_Cancel{true, false};
    CServerContext m_Context{m_Transactions, g_ProtectedStore, m_Cancel};
};
