#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/engine/TranCodes.h"
#include "server/host/CRezarExchange.h"
#include "server/host/CRezarProcessor.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "support/CScriptedTlsHost.h"
#include "support/CTestCertificates.h"
#include "support/CTestExchangeOwner.h"
#include "support/CTestHostSetup.h"
#include "support/CTestProgram.h"
#include "support/WaitUntil.h"

namespace {

const std::string kApproval = "\x02" "A\x1c" "000\x1c" "APPROVED\x1c" "123456\x03";
constexpr int kShortReplyMs = 1200;

// A pending request as the processor expects it, without a key: Add writes the key into the record
// it is given, so a test must read m_Key from the very object it added. The connection label is
// what a cancel is matched by.
CTransactionRecord LaneRequest(int tranCode, const std::string& label)
{
    CTransactionRecord r;
    r.m_Mode = CTransactionRecord::ModeParsedRequest;
    r.m_State = CTransactionRecord::StatePending;
    r.m_TranCode = tranCode;
    r.m_TranCodeName = TranCodeName(tranCode);
    r.m_RefNo = "R55";
    r.m_OperatorID = "12";
    r.m_AcctNo = r.m_HostAcctNo = "6001234567890123";
    r.m_Authorize = r.m_Purchase = "1000";
    r.m_ConnectionLabel = label;
    return r;
}

// A cancel names neither a transaction nor a reference; the label alone ties it to the requests it
// ends.
CTransactionRecord CancelRequest(const std::string& label)
{
    CTransactionRecord r;
    r.m_Mode = CTransactionRecord::ModeCancelRequest;
    r.m_State = CTransactionRecord::StatePending;
    r.m_ConnectionLabel = label;
    return r;
}

class RezarProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Forget();
        Context().m_ReplyTimeoutMs = kShortReplyMs;
    }
    void TearDown() override
    {
        // Its destructor stops it, which sets the shutdown event: gone before the reset.
        m_Owned.reset();
        Context().m_Cancel.Reset();
        Forget();
    }
    void Forget()
    {
        Transactions().Clear();
        m_Exchanges->Reversals().Clear();
        m_Exchanges->ReversalJournal().Reset();
        ::unlink(platform::JoinPath(platform::StateFolder(), CReversalJournal::kFileName).c_str());
    }
    CServerContext& Context() { return m_Exchanges->Context(); }
    CTransactionTable& Transactions() { return m_Exchanges->Transactions(); }
    bool WaitForState(int key, int state, CTransactionRecord& out, int timeoutMs = 8000)
    {
        return WaitUntil([&] { return Transactions().Find(key, out) && out.m_State == state; }, timeoutMs);
    }
    CTransactionRecordList Queued()
    {
        CTransactionRecordList list;
        m_Exchanges->Reversals().SnapshotAll(list);
        return list;
    }

    // The test's own context and owner, which the host worker serves and reports to.
    std::unique_ptr<CTestExchangeOwner> m_Exchanges = std::make_unique<CTestExchangeOwner>();
    std::unique_ptr<CRezarProcessor> m_Owned =
        std::make_unique<CRezarProcessor>(m_Exchanges->Context(), m_Exchanges->Owner());
    CRezarProcessor& m_Processor = *m_Owned;
};

TEST_F(RezarProcessorTest, StartUpTestProvesTheHostCanBeReached)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::NeverReply()));

    // Parameter 7 "Y": no traffic at all.
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    EXPECT_TRUE(m_Processor.Start());
    EXPECT_FALSE(Context().m_Cancel.IsSet());
    m_Processor.Stop();
    EXPECT_TRUE(Context().m_Cancel.IsSet());
    EXPECT_EQ(host.Connections(), 0);

    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "N"));
    EXPECT_TRUE(m_Processor.Start());
    EXPECT_FALSE(Context().m_Cancel.IsSet());
    EXPECT_TRUE(host.WaitForFinished(1, 5000));
    EXPECT_TRUE(host.PeerSentCloseNotify(0));
    m_Processor.Stop();
}

// A restart of the interfaces while a download or another wait is under way must
// not end that wait: the start leaves the event reset without ever setting it.
TEST_F(RezarProcessorTest, StartNeverSignalsTheShutdownEventToWaitersAlreadyWaiting)
{
    // Parameter 7 "Y": the start makes no connection, so any port serves.
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", 1, "Y"));
    Context().m_Cancel.Reset();
    platform::Event started{true, false};
    platform::Event done{true, false};
    std::atomic<int> seen{-2};
    std::thread waiter([&] {
        started.Set();
        seen = platform::WaitAny({&Context().m_Cancel, &done}, 10000);
    });
    ASSERT_TRUE(started.Wait(5000));
    platform::SleepMs(20);
    EXPECT_TRUE(m_Processor.Start());
    done.Set();
    waiter.join();
    EXPECT_EQ(seen.load(), 1);
    EXPECT_FALSE(Context().m_Cancel.IsSet());
    m_Processor.Stop();
}

// The same processor is started three times without a Stop between, as each start fails, and each
// failure replaces the status text. The comparison is exact: after "Rezar!" the socket text
// follows directly, the handshake text after a space.
TEST_F(RezarProcessorTest, FailedStartUpTestsSayWhy)
{
    const int closedPort = CTestProgram::ClosedLoopbackPort();
    ASSERT_NE(closedPort, 0);
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", closedPort, "N"));
    EXPECT_FALSE(m_Processor.Start());
    EXPECT_EQ(m_Processor.GetStatusText(), "Failed to Connect to Rezar!Socket Connect to Rezar Failed.");

    CScriptedTlsHost refusing(CTestCertificates::Shared().Valid());
    refusing.RefuseHandshakes(true);
    ASSERT_TRUE(refusing.Start(CScriptedTlsHost::NeverReply()));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", refusing.Port(), "N"));
    EXPECT_FALSE(m_Processor.Start());
    EXPECT_EQ(m_Processor.GetStatusText(),
              "Failed to Connect to Rezar! InitializeSecurityContext Failed(2) - Status = -2146893018");

    CScriptedTlsHost wrongName(CTestCertificates::Shared().WrongName());
    ASSERT_TRUE(wrongName.Start(CScriptedTlsHost::NeverReply()));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", wrongName.Port(), "N", "Y"));
    EXPECT_FALSE(m_Processor.Start());
    // Only the link's own text, without the connect prefix.
    EXPECT_EQ(m_Processor.GetStatusText(),
              "VerifyCertificateChain Failed (F) - Error = 0x800b010f more: SSL Certificate Common Name Does Not Match.");
}

TEST_F(RezarProcessorTest, EachExchangeOutcomeSetsTheRecordAndQueuesAReversalOnlyWhenUncertain)
{
    struct {
        const char* name;
        int tranCode;
        CScriptedTlsHost::Script script;
        int state;
        bool reversal;
        // What the lane's answer says (its 1007 or 4003); empty when it is the host's.
        const char* laneText;
    } const cases[] = {
        {"approved sale", TranCodePrePaidSale, CScriptedTlsHost::Reply(kApproval),
         CTransactionRecord::StateResponseReceived, false, ""},
        {"sale timed out", TranCodePrePaidSale, CScriptedTlsHost::NeverReply(), CTransactionRecord::StateHostTimeout,
         true, "Timeout on Response"},
        {"sale reply trickling until the time-out", TranCodePrePaidSale,
         CScriptedTlsHost::ReplySplit({"\x02" "A", "\x1c" "0", "00"}, 300), CTransactionRecord::StateHostTimeout, true,
         "Timeout on Response"},
        {"sale broken off after sending", TranCodePrePaidSale, CScriptedTlsHost::CloseNotifyInsteadOfReply(),
         CTransactionRecord::StateFailed, true, "Rezar Signaled End of Session."},
        {"sale answered with garbage", TranCodePrePaidSale, CScriptedTlsHost::Reply("garbage, not a frame"),
         CTransactionRecord::StateFailed, true, "Reply from Rezar is not a Rezar message."},
        {"sale answered beyond the reply cap", TranCodePrePaidSale,
         CScriptedTlsHost::Reply("\x02" + std::string(40000, '0') + "\x03"), CTransactionRecord::StateFailed, true,
         "Reply from Rezar exceeds 32767 bytes."},
        {"host cancel", TranCodePrePaidSale, CScriptedTlsHost::CancelReply(), CTransactionRecord::StateFailed, false,
         "Received Cancel From Rezar Host"},
        {"prepaid balance timed out", TranCodePrePaidBalance, CScriptedTlsHost::NeverReply(),
         CTransactionRecord::StateHostTimeout, false, "Timeout on Response"},
        {"loyalty balance timed out", TranCodeLoyaltyBalance, CScriptedTlsHost::NeverReply(),
         CTransactionRecord::StateHostTimeout, true, "Timeout on Response"},
        {"reversal timed out", TranCodeReversal, CScriptedTlsHost::NeverReply(), CTransactionRecord::StateHostTimeout,
         false, "Timeout on Response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(c.script));
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
        ASSERT_TRUE(m_Processor.Start());

        CTransactionRecord request = LaneRequest(c.tranCode, "Lane 1 [#1]");
        if (c.tranCode == TranCodeReversal)
            request.m_ReversalAttempts = 1;
        Transactions().Add(request);
        CTransactionRecord done;
        EXPECT_TRUE(WaitForState(request.m_Key, c.state, done));
        EXPECT_NE(done.m_SentTime, 0);
        EXPECT_FALSE(host.Received(0).empty());
        if (c.state == CTransactionRecord::StateResponseReceived) {
            EXPECT_EQ(done.m_RezarReply, kApproval);
        } else {
            // The lane's answer, as its connection builds it.
            done.m_Status = c.state == CTransactionRecord::StateHostTimeout ? 1007 : 4003;
            done.m_Mode = CTransactionRecord::ModeErrorReply;
            std::string reply;
            done.BuildErrorReply(reply);
            EXPECT_NE(reply.find(std::string("<TextResponse>") + c.laneText + "</TextResponse>"), std::string::npos)
                << reply;
        }
        const CTransactionRecordList queued = Queued();
        ASSERT_EQ(queued.size(), c.reversal ? 1u : 0u);
        if (c.reversal) {
            EXPECT_EQ(queued.front().m_TranCode, TranCodeReversal);
            EXPECT_EQ(queued.front().m_ReversalAttempts, 1);
            EXPECT_EQ(queued.front().m_RefNo, "R55");
        }
        m_Processor.Stop();
        EXPECT_EQ(m_Processor.WorkerCount(), 0);
    }
}

TEST_F(RezarProcessorTest, ACancelTakesOnlyItsOwnConnectionsPendingRequestsAndNeverAReversal)
{
    CTransactionRecordList snapshot;
    auto add = [this](CTransactionRecord r) {
        Transactions().Add(r);
        return r.m_Key;
    };
    const int earlierA = add(LaneRequest(TranCodePrePaidSale, "Lane A [#1]"));
    CTransactionRecord sent = LaneRequest(TranCodePrePaidSale, "Lane A [#1]");
    sent.m_State = CTransactionRecord::StateSentToHost;
    const int sentA = add(sent);
    CTransactionRecord reversal = LaneRequest(TranCodeReversal, "Lane A [#1]");
    reversal.m_ReversalAttempts = 1;
    const int reversalA = add(reversal);
    const int otherB = add(LaneRequest(TranCodePrePaidSale, "Lane B [#2]"));
    const int prefixA = add(LaneRequest(TranCodePrePaidSale, "Lane A [#10]"));
    const int cancelA = add(CancelRequest("Lane A [#1]"));
    const int laterA = add(LaneRequest(TranCodePrePaidSale, "Lane A [#1]"));

    Transactions().SnapshotAll(snapshot);
    m_Processor.MatchCancels(snapshot);

    struct {
        int key;
        int state;
    } const expected[] = {
        {earlierA, CTransactionRecord::StateCancelled}, {sentA, CTransactionRecord::StateSentToHost},
        {reversalA, CTransactionRecord::StatePending},  {otherB, CTransactionRecord::StatePending},
        {prefixA, CTransactionRecord::StatePending},    {cancelA, CTransactionRecord::StateDone},
        {laterA, CTransactionRecord::StateCancelled},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        CTransactionRecord r;
        ASSERT_TRUE(Transactions().Find(e.key, r));
        EXPECT_EQ(r.m_State, e.state);
    }
}

TEST_F(RezarProcessorTest, ARequestCancelledInTheSamePassIsNeverSent)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kApproval)));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    CTransactionRecord request = LaneRequest(TranCodePrePaidSale, "Lane A [#1]");
    CTransactionRecord cancel = CancelRequest("Lane A [#1]");
    CTransactionRecord other = LaneRequest(TranCodePrePaidSale, "Lane B [#2]");
    Transactions().Add(request);
    Transactions().Add(cancel);
    Transactions().Add(other);
    ASSERT_TRUE(m_Processor.Start());

    CTransactionRecord r;
    EXPECT_TRUE(WaitForState(other.m_Key, CTransactionRecord::StateResponseReceived, r));
    EXPECT_TRUE(WaitForState(cancel.m_Key, CTransactionRecord::StateDone, r));
    ASSERT_TRUE(Transactions().Find(request.m_Key, r));
    EXPECT_EQ(r.m_State, CTransactionRecord::StateCancelled);
    EXPECT_EQ(host.Connections(), 1);
}

// With passes far apart, a record added meanwhile is still dispatched at once, and the
// stop still ends the wait.
TEST_F(RezarProcessorTest, AnAddedRecordIsDispatchedWithoutWaitingForTheNextPass)
{
    Context().m_PassIntervalMs = 30000;
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kApproval)));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    ASSERT_TRUE(m_Processor.Start());
    platform::SleepMs(100); // the first pass is over; the long wait has begun
    for (const char* label : {"Lane A [#1]", "Lane B [#2]"}) {
        CTransactionRecord request = LaneRequest(TranCodePrePaidSale, label);
        Transactions().Add(request);
        CTransactionRecord r;
        EXPECT_TRUE(WaitForState(request.m_Key, CTransactionRecord::StateResponseReceived, r, 5000)) << label;
    }
    const uint64_t begin = platform::TickCount();
    EXPECT_EQ(m_Processor.Stop(), 1);
    EXPECT_LT(platform::TickCount() - begin, 5000u);
}

TEST_F(RezarProcessorTest, ExchangesBeyondTheCapWaitPendingAndGoOutInOrderAsSlotsFree)
{
    Context().m_MaxInFlight = 2;
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::NeverReply()));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    // Prepaid balances: their time-outs queue no reversal.
    std::vector<CTransactionRecord> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(LaneRequest(TranCodePrePaidBalance, "Lane A [#" + std::to_string(i) + "]"));
        Transactions().Add(requests.back());
    }
    ASSERT_TRUE(m_Processor.Start());

    auto stateOf = [this](const CTransactionRecord& request) {
        CTransactionRecord r;
        return Transactions().Find(request.m_Key, r) ? r.m_State : -1;
    };
    CTransactionRecord r;
    ASSERT_TRUE(WaitForState(requests[1].m_Key, CTransactionRecord::StateSentToHost, r));
    EXPECT_EQ(stateOf(requests[0]), CTransactionRecord::StateSentToHost);
    platform::SleepMs(300); // several passes
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(stateOf(requests[static_cast<size_t>(i)]), CTransactionRecord::StatePending) << i;

    // As the first two time out, the next two go out, and the last one after them.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(WaitForState(requests[static_cast<size_t>(i)].m_Key, CTransactionRecord::StateHostTimeout, r)) << i;
    ASSERT_TRUE(WaitForState(requests[3].m_Key, CTransactionRecord::StateSentToHost, r));
    EXPECT_EQ(stateOf(requests[2]), CTransactionRecord::StateSentToHost);
    EXPECT_EQ(stateOf(requests[4]), CTransactionRecord::StatePending);
    EXPECT_TRUE(WaitForState(requests[4].m_Key, CTransactionRecord::StateHostTimeout, r, 10000));
    EXPECT_EQ(host.Connections(), 5);
    EXPECT_TRUE(Queued().empty());
}

TEST_F(RezarProcessorTest, StopEndsAnExchangeAsATimeoutAndRefusesLaterDispatches)
{
    Context().m_ReplyTimeoutMs = 30000;
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::NeverReply()));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    ASSERT_TRUE(m_Processor.Start());
    CTransactionRecord request = LaneRequest(TranCodePrePaidSale, "Lane A [#1]");
    Transactions().Add(request);
    CTransactionRecord r;
    ASSERT_TRUE(WaitForState(request.m_Key, CTransactionRecord::StateSentToHost, r));
    ASSERT_TRUE(host.WaitForConnections(1, 5000));
    platform::SleepMs(200);

    const uint64_t begin = platform::TickCount();
    EXPECT_EQ(m_Processor.Stop(), 1);
    EXPECT_LT(platform::TickCount() - begin, 5000u);
    EXPECT_EQ(m_Processor.WorkerCount(), 0);
    ASSERT_TRUE(Transactions().Find(request.m_Key, r));
    EXPECT_EQ(r.m_State, CTransactionRecord::StateHostTimeout);
    EXPECT_EQ(Queued().size(), 1u);

    // With the shutdown event still set, a pending record gets no request id.
    CTransactionRecord late = LaneRequest(TranCodePrePaidSale, "Lane A [#1]");
    Transactions().Add(late);
    CTransactionRecordList snapshot;
    Transactions().SnapshotAll(snapshot);
    m_Processor.DispatchPending(snapshot);
    ASSERT_TRUE(Transactions().Find(late.m_Key, r));
    EXPECT_EQ(r.m_State, CTransactionRecord::StateNotDispatched);
    EXPECT_EQ(r.m_Status, 4027);

    // A record without a host message is not dispatched either.
    Context().m_Cancel.Reset();
    CTransactionRecord unknown = LaneRequest(TranCodeNone, "Lane A [#1]");
    Transactions().Add(unknown);
    Transactions().SnapshotAll(snapshot);
    m_Processor.DispatchPending(snapshot);
    ASSERT_TRUE(Transactions().Find(unknown.m_Key, r));
    EXPECT_EQ(r.m_State, CTransactionRecord::StateNotDispatched);
    EXPECT_EQ(r.m_Status, 4002);
}

TEST_F(RezarProcessorTest, AReversalOfATimedOutSaleReachesTheHost)
{
    // Sale: no answer; reversal: answered.
    std::atomic<int> calls{0};
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start([&calls](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        if (calls++ == 0)
            c.Pause(kShortReplyMs * 3);
        else
            c.Send(kApproval);
    }));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    CReversalWorker reversals{m_Exchanges->Owner(), Context(), m_Exchanges->Reversals()};
    ASSERT_TRUE(reversals.Start());
    ASSERT_TRUE(m_Processor.Start());
    CTransactionRecord sale = LaneRequest(TranCodePrePaidSale, "Lane A [#1]");
    Transactions().Add(sale);
    CTransactionRecord r;
    EXPECT_TRUE(WaitForState(sale.m_Key, CTransactionRecord::StateHostTimeout, r));
    ASSERT_TRUE(host.WaitForFinished(2, 8000));
    EXPECT_EQ(host.Received(1).substr(0, 5), "\x02" "918\x1c");
    // Answered, collected and taken out of the table and the journal.
    const uint64_t deadline = platform::TickCount() + 3000;
    while ((Transactions().Count() > 1 || m_Exchanges->ReversalJournal().Count() > 0) && platform::TickCount() < deadline)
        platform::SleepMs(10);
    EXPECT_EQ(Transactions().Count(), 1);
    EXPECT_EQ(m_Exchanges->ReversalJournal().Count(), 0);
    reversals.Stop();
}

// Only a reversal the host answered, or whose reply time ran out, spends an attempt;
// every failed one waits out a pause in the journal before its next try.
TEST_F(RezarProcessorTest, AReversalAttemptCountsOnlyWhenTheHostRuledOnIt)
{
    const std::string decline = "\x02" "918\x1c" "x\x1c" "1\x1c" "NOT FOUND\x03";
    struct {
        const char* name;
        bool listening;
        bool refuseHandshake;
        CScriptedTlsHost::Script script;
        bool answered; // done: out of the journal
        int attempts;  // of the reversal queued again
    } const cases[] = {
        {"refused connect", false, false, CScriptedTlsHost::Reply(kApproval), false, 1},
        {"handshake failure", true, true, CScriptedTlsHost::Reply(kApproval), false, 1},
        {"sent and timed out", true, false, CScriptedTlsHost::NeverReply(), false, 2},
        {"host closed without a reply", true, false, CScriptedTlsHost::CloseWithoutReply(), false, 1},
        {"host ended the session without a reply", true, false, CScriptedTlsHost::CloseNotifyInsteadOfReply(), false,
         1},
        {"host sent bytes that are no reply", true, false, CScriptedTlsHost::SendGarbage("garbage-garbage"), false, 2},
        {"host cancel", true, false, CScriptedTlsHost::CancelReply(), false, 2},
        {"answered with an error", true, false, CScriptedTlsHost::Reply(decline), true, 0},
    };
    m_Exchanges->Owner().SetPauses(60000, 600000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        host.RefuseHandshakes(c.refuseHandshake);
        ASSERT_TRUE(host.Start(c.script));
        int port = host.Port();
        if (!c.listening) {
            host.Stop();
        }
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", port, "Y"));
        CReversalWorker reversals{m_Exchanges->Owner(), Context(), m_Exchanges->Reversals()};
        ASSERT_TRUE(reversals.Start());
        ASSERT_TRUE(m_Processor.Start());
        const long long before = CReversalWorker::NowMs();
        m_Exchanges->Owner().AddReversal(LaneRequest(TranCodePrePaidSale, "Lane 1 [#1]"), "RezarTimeout");

        const uint64_t deadline = platform::TickCount() + 8000;
        CTransactionRecordList queued;
        for (;;) {
            queued = Queued();
            const bool requeued = !queued.empty() && queued.front().m_ReversalTries == 1;
            if (requeued || (c.answered && m_Exchanges->ReversalJournal().Count() == 0) || platform::TickCount() > deadline)
                break;
            platform::SleepMs(10);
        }
        if (c.answered) {
            EXPECT_EQ(m_Exchanges->ReversalJournal().Count(), 0);
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued.front().m_ReversalAttempts, c.attempts);
            EXPECT_GE(queued.front().m_NextAttemptMs, before + 60000);
            EXPECT_EQ(m_Exchanges->ReversalJournal().Count(), 1);
        }
        m_Processor.Stop();
        reversals.Stop();
        Context().m_Cancel.Reset();
    }
    m_Exchanges->Owner().SetPauses(0, 0);
}

// A host front end that takes the connection and drops the request while its back end
// restarts: no try of the reversal counts, it goes again after its pause, and it is
// applied once the host answers, never given up meanwhile.
TEST_F(RezarProcessorTest, AReversalTheHostKeepsDroppingIsAppliedOnceItAnswers)
{
    const std::string approved = "\x02" "918\x1c" "x\x1c" "0\x1c" "RV1\x03";
    constexpr int kDrops = 6;
    std::atomic<int> seen{0};
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start([&seen, &approved](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        if (seen++ < kDrops)
            c.CloseTcp(); // without a reply
        else
            c.Send(approved);
    }));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    m_Exchanges->Owner().SetPauses(20, 80);
    CReversalWorker reversals{m_Exchanges->Owner(), Context(), m_Exchanges->Reversals()};
    ASSERT_TRUE(reversals.Start());
    ASSERT_TRUE(m_Processor.Start());
    CTransactionRecord sale = LaneRequest(TranCodePrePaidSale, "Lane 1 [#1]");
    sale.m_RefNo = "RDROP";
    m_Exchanges->Owner().AddReversal(sale, "RezarTimeout");

    int mostAttempts = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const CTransactionRecord& r : Queued())
                mostAttempts = std::max(mostAttempts, r.m_ReversalAttempts);
            return m_Exchanges->ReversalJournal().Count() == 0;
        },
        20000));
    m_Processor.Stop();
    reversals.Stop();
    Context().m_Cancel.Reset();
    m_Exchanges->Owner().SetPauses(0, 0);
    // Every drop was followed by another try, and the last was answered.
    EXPECT_EQ(seen.load(), kDrops + 1);
    EXPECT_EQ(mostAttempts, 1);
    EXPECT_TRUE(Queued().empty());
}

// A full state disk: the Sale cannot be written down, so it never goes out, and the
// lane is answered as for any failed exchange.
TEST_F(RezarProcessorTest, ASaleWhoseJournalEntryCannotBeWrittenNeverReachesTheHost)
{
    const std::string path = platform::JoinPath(platform::StateFolder(), CExchangeJournal::kFileName);
    m_Exchanges->ExchangeJournal().Reset();
    ::unlink(path.c_str());
    m_Exchanges->ExchangeJournal().Load();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);

    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kApproval)));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y"));
    ASSERT_TRUE(m_Processor.Start());
    CTransactionRecord sale = LaneRequest(TranCodePrePaidSale, "Lane 1 [#1]");
    Transactions().Add(sale);
    CTransactionRecord failed;
    EXPECT_TRUE(WaitForState(sale.m_Key, CTransactionRecord::StateFailed, failed));
    EXPECT_EQ(failed.m_ErrorText, "Exchange Journal could not be written - request not sent");
    failed.m_Mode = CTransactionRecord::ModeErrorReply;
    failed.m_Status = 4003;
    std::string reply;
    failed.BuildErrorReply(reply);
    EXPECT_NE(reply.find("<KVTXReturnCode>004003</KVTXReturnCode>"), std::string::npos) << reply;
    m_Processor.Stop();
    EXPECT_EQ(host.Connections(), 0);
    EXPECT_TRUE(Queued().empty());

    ::unlink(path.c_str());
    m_Exchanges->ExchangeJournal().Reset();
}

} // namespace
