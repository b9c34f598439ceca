#pragma once
// A test's own server context and exchange owner: a main table, a reversal table, a
// stop event and two journals of its own (on the files in the state folder, as the
// program's are), over the process's parameter store. A test that plays a killed
// process builds a new one: only the files are left.

#include <memory>

#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"
#include "support/CTestServerContext.h"

class CTestExchangeOwner {
public:
    CTestExchangeOwner()
    {
        // A new process knows no generation of the journals before it reads them.
        ForgetJournalGeneration();
    }
    CTestExchangeOwner(const CTestExchangeOwner&) = delete;
    CTestExchangeOwner& operator=(const CTestExchangeOwner&) = delete;

    CServerContext& Context() { return m_Server.Context(); }
    CExchangeOwner& Owner() { return m_Owner; }
    CTransactionTable& Transactions() { return Context().m_Transactions; }
    CTransactionTable& Reversals() { return m_Reversals; }
    CExchangeJournal& ExchangeJournal() { return m_ExchangeJournal; }
    CReversalJournal& ReversalJournal() { return m_ReversalJournal; }
    // A reversal worker over this owner's tables.
    std::unique_ptr<CReversalWorker> NewWorker()
    {
        return std::make_unique<CReversalWorker>(m_Owner, Context(), m_Reversals);
    }

private:
    CTestServerContext m_Server;
    CTransactionTable m_Reversals;
    CReversalJournal m_ReversalJournal;
    CExchangeJournal m_ExchangeJournal;
    CExchangeOwner m_Owner{m_Server.Context(), m_Reversals, m_ExchangeJournal, m_ReversalJournal};
};
