#pragma once
// A test's own exchange owner, over a reversal table and two journals of its own (on
// the files in the state folder, as the program's are). The transaction table is its
// own too, unless the test runs the host worker or the lanes, which fill the
// process's. A test that plays a killed process builds a new one: only the files are
// left.

#include <memory>

#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"

class CTestExchangeOwner {
public:
    explicit CTestExchangeOwner(CTransactionTable* transactions = nullptr)
        : m_Transactions(transactions != nullptr ? *transactions : m_OwnTransactions)
    {
        // A new process knows no generation of the journals before it reads them.
        ForgetJournalGeneration();
    }
    CTestExchangeOwner(const CTestExchangeOwner&) = delete;
    CTestExchangeOwner& operator=(const CTestExchangeOwner&) = delete;

    CExchangeOwner& Owner() { return m_Owner; }
    CTransactionTable& Transactions() { return m_Transactions; }
    CTransactionTable& Reversals() { return m_Reversals; }
    CExchangeJournal& ExchangeJournal() { return m_ExchangeJournal; }
    CReversalJournal& ReversalJournal() { return m_ReversalJournal; }
    // A reversal worker over this owner's tables.
    std::unique_ptr<CReversalWorker> NewWorker()
    {
        return std::make_unique<CReversalWorker>(m_Owner, m_Transactions, m_Reversals);
    }

private:
    CTransactionTable m_OwnTransactions;
    CTransactionTable& m_Transactions;
    CTransactionTable m_Reversals;
    CReversalJournal m_ReversalJournal;
    CExchangeJournal m_ExchangeJournal;
    CExchangeOwner m_Owner{m_Transactions, m_Reversals, m_ExchangeJournal, m_ReversalJournal};
};
