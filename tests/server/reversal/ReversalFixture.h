#pragma once
// The reversal tests' fixture: an owner over empty tables and journals of its own
// around each test, and the steps the other threads would take.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "platform/Files.h"
#include "server/engine/TranCodes.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"
#include "support/CTestExchangeOwner.h"

namespace reversal_test {

inline std::string JournalPath()
{
    return platform::JoinPath(platform::StateFolder(), CReversalJournal::kFileName);
}

inline std::string ExchangePath()
{
    return platform::JoinPath(platform::StateFolder(), CExchangeJournal::kFileName);
}

inline std::string GenerationPath()
{
    return platform::JoinPath(platform::StateFolder(), kJournalGenerationFileName);
}

// The host's answers to a reversal.
inline const std::string kApprovedReversal = "\x02" "918\x1c" "0\x1c" "0\x1c" "A000001:R1\x03";
inline const std::string kDeclinedReversal = "\x02" "918\x1c" "0\x1c" "1\x1c" "NO SUCH TRANSACTION\x03";

// A lane's Sale whose exchange went wrong after the request went out.
inline CTransactionRecord FailedSale(const std::string& refNo = "REF000000001")
{
    CTransactionRecord r;
    r.m_TranCode = TranCodePrePaidSale;
    r.m_State = CTransactionRecord::StateHostTimeout;
    r.m_Mode = CTransactionRecord::ModeParsedRequest;
    r.m_AcctNo = "6035710012345678";
    r.m_HostAcctNo = "6035710012345678";
    r.m_Purchase = "1050";
    r.m_RefNo = refNo;
    r.m_OperatorID = "OP7";
    r.m_ConnectionLabel = "Lane 1 [#3]";
    r.m_Header = "HDR";
    r.m_KeyBlob = "ABCDEF";
    r.m_RezarRequest = "\x02request\x03";
    r.m_RezarReply = "\x02reply\x03";
    r.m_ErrorText = "Timeout";
    r.m_Approved = true;
    r.m_Key = 77;
    return r;
}

class ReversalTest : public ::testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override
    {
        m_Process.reset();
        RemoveFiles();
    }
    // Starts again from nothing: no files, and a new owner over new tables and journals.
    void Forget()
    {
        m_Process.reset();
        RemoveFiles();
        m_Process = std::make_unique<CTestExchangeOwner>();
    }
    static void RemoveFiles()
    {
        ::unlink(JournalPath().c_str());
        ::unlink(ExchangePath().c_str());
        ::unlink(GenerationPath().c_str());
    }
    CServerContext& Context() { return m_Process->Context(); }
    CExchangeOwner& Owner() { return m_Process->Owner(); }
    CTransactionTable& Transactions() { return m_Process->Transactions(); }
    CTransactionTable& Reversals() { return m_Process->Reversals(); }
    CExchangeJournal& ExchangeJournal() { return m_Process->ExchangeJournal(); }
    CReversalJournal& ReversalJournal() { return m_Process->ReversalJournal(); }
    std::unique_ptr<CReversalWorker> NewWorker() { return m_Process->NewWorker(); }

    // What the Rezar processing thread would leave in a moved reversal: sent, whether
    // the try counts; end, what became of it when not what state and sent say.
    void Finish(int key, int state, const std::string& reply = "", bool sent = true,
                ExchangeEnd end = ExchangeEnd::kNone)
    {
        CTransactionRecord r;
        ASSERT_TRUE(Transactions().Find(key, r));
        r.m_State = state;
        r.m_RequestSent = sent;
        if (end == ExchangeEnd::kNone && state != CTransactionRecord::StateNotDispatched)
            end = !sent                                             ? ExchangeEnd::kNotReached
                : state == CTransactionRecord::StateResponseReceived ? ExchangeEnd::kAnswered
                : state == CTransactionRecord::StateHostTimeout      ? ExchangeEnd::kTimedOut
                                                                     : ExchangeEnd::kHostError;
        r.m_TryEnd = end;
        r.m_RezarReply = reply;
        r.m_ErrorText = state == CTransactionRecord::StateFailed ? "Rezar Signaled End of Session." : "";
        r.m_Status = state == CTransactionRecord::StateNotDispatched ? 4027 : r.m_Status;
        Transactions().Update(key, r);
    }
    static void Pass(CReversalWorker& worker)
    {
        worker.MoveQueuedToHost();
        worker.CollectResults();
        worker.PurgeDone();
    }
    // A new process after a kill: only the files are left; its reversal worker starts.
    // Every reversal then queued or moved to the main table.
    CTransactionRecordList KillAndRestart()
    {
        m_Process = std::make_unique<CTestExchangeOwner>();
        const auto worker = NewWorker();
        EXPECT_TRUE(worker->Start());
        worker->Stop();
        CTransactionRecordList all = Queued();
        CTransactionRecordList moved;
        Transactions().SnapshotAll(moved);
        all.splice(all.end(), moved);
        return all;
    }
    CTransactionRecordList Queued()
    {
        CTransactionRecordList list;
        Reversals().SnapshotAll(list);
        return list;
    }

    std::unique_ptr<CTestExchangeOwner> m_Process;
};

} // namespace reversal_test
