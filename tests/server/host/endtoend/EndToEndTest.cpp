// A lane, the POS server, the Rezar processing thread, the reversal worker and a
// scripted Rezar host, all over loopback in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "server/clients/CClientTcpServer.h"
#include "server/host/CRezarExchange.h"
#include "server/host/CRezarProcessor.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "tests/server/clients/ClientServerFixture.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestExchangeOwner.h"
#include "tests/support/CTestHostSetup.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace {

using clients_test::PlainFrame;

// The separator that splits the fields in both the lane's request text and the host's messages.
const std::string kFS = "\x1C";
// Each literal is split after its hex escapes because a \x escape takes in every hex digit that
// follows: "\x02901" would be read as one oversized character. The third field decides the outcome
// the lane sees: 0 here ends as Approved, 1 in kDeclinedSale as Declined.
const std::string kApprovedSale = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";
const std::string kDeclinedSale = "\x02" "901\x1c" "x\x1c" "1\x1c" "CARD NOT ACTIVE\x1c" "2550\x03";
const std::string kApprovedReversal = "\x02" "918\x1c" "x\x1c" "0\x1c" "RV1\x03";
// Short enough that a host that never replies times out well inside the 8000 ms the lanes wait for
// their answer.
constexpr int kShortReplyMs = 1200;

std::string SaleText(const std::string& tranType = "PrePaid", const std::string& tranCode = "Sale")
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=" + tranType + kFS + "TranCode=" + tranCode + kFS + "InvoiceNo=100" + kFS + "RefNo=200" + kFS +
           "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS + "Purchase=10.00";
}

// One setup serves the whole suite, so it is a raw pointer with an explicit end in
// TearDownTestSuite. If the environment fails to start, it stays null and the delete there does
// nothing.
CTestHostSetup* g_HostSetup = nullptr;

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error();
        g_HostSetup = new CTestHostSetup;
        ASSERT_TRUE(g_HostSetup->Ready());
    }
    static void TearDownTestSuite()
    {
        delete g_HostSetup;
        g_HostSetup = nullptr;
    }

    // Also called by hand between the rounds of the table tests, so it has to restore everything a
    // round needs, not only what a fresh fixture lacks.
    void SetUp() override
    {
        m_Exchanges.Context().m_ReplyTimeoutMs = kShortReplyMs;
        Forget();
        // Port 0 lets the system pick a free port; the lanes ask ListeningPort() for the real one
        // after the start.
        m_Limits.m_Port = 0;
        m_Limits.m_BindAddress = "127.0.0.1";
        m_Processor = std::make_unique<CRezarProcessor>(m_Exchanges.Context(), m_Exchanges.Owner());
    }
    // The server goes first so that no lane can queue more work, then the two consumers stop, and
    // the host they talk to goes last. The table tests call this by hand and gtest calls it once
    // more afterwards, so it must also work when nothing was started since the last SetUp.
    void TearDown() override
    {
        m_Server.reset();
        m_Reversals.Stop();
        m_Processor.reset();
        // The context lives as long as the fixture, so a cancel left set here would still hold
        // when the next round starts its threads. It is reset only after both users have stopped.
        m_Exchanges.Context().m_Cancel.Reset();
        m_Host.reset();
        Forget();
    }
    void Forget() { Transactions().Clear(); }
    CTransactionTable& Transactions() { return m_Exchanges.Transactions(); }

    // The host plays first for the lane's request, then answers every reversal.
    void StartHost(CScriptedTlsHost::Script first, bool refuseHandshakes = false)
    {
        m_Host = std::make_unique<CScriptedTlsHost>(CTestCertificates::Shared().Valid());
        m_Host->RefuseHandshakes(refuseHandshakes);
        // The script is captured by copy because connections arrive after StartHost has returned.
        // Index 0 is the first connection, so a test in which the sale never connects would see
        // its first reversal answered by the sale's script.
        ASSERT_TRUE(m_Host->Start([first](CScriptedTlsConnection& c) {
            if (c.Index() == 0) {
                first(c);
            } else if (c.ReadRequest()) {
                c.Send(kApprovedReversal);
            }
        }));
        // The port is known only once the host is listening, so this has to follow Start.
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", m_Host->Port(), "Y"));
    }
    // The server starts last, so the threads behind it are ready before a lane can connect.
    // Without the processor, requests are still acknowledged but stay pending in the table until
    // the test starts it.
    void StartServer(bool withProcessor = true)
    {
        ASSERT_TRUE(m_Reversals.Start());
        if (withProcessor) {
            ASSERT_TRUE(m_Processor->Start());
        }
        m_Server = std::make_unique<CClientTcpServer>(m_Exchanges.Context(), m_Exchanges.Owner(), m_Limits);
        ASSERT_EQ(m_Server->Start(), 0);
    }
    std::unique_ptr<CTestLane> LoggedInLane()
    {
        auto lane = std::make_unique<CTestLane>();
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(lane->Connect(m_Server->ListeningPort()));
        EXPECT_TRUE(lane->LogIn()) << lane->Error();
        return lane;
    }
    // Sends the request and checks its acknowledgement.
    static void Send(CTestLane& lane, const std::string& header, const std::string& text, int recordsBefore = 0)
    {
        ASSERT_TRUE(lane.Send(lane.EncryptedRequest(header, text)));
        char ack[32];
        // The acknowledgement carries the number of records already in the table, padded to three
        // digits: with two records before it, the lane gets "Queued:045:002".
        std::snprintf(ack, sizeof ack, "Queued:045:%03d", recordsBefore);
        ASSERT_EQ(lane.Socket().NextFrame(5000), PlainFrame(0, "Success", ack, header));
    }

    CClientServerLimits m_Limits;
    std::unique_ptr<CScriptedTlsHost> m_Host;
    // The exchanges are owned by an owner of the test's own over the table the lanes
    // and the host worker share.
    CTestExchangeOwner m_Exchanges;
    // Built from references into m_Exchanges, so it must stay declared after it; members are
    // destroyed in reverse order, which also ends the worker before the data it uses.
    CReversalWorker m_Reversals{m_Exchanges.Owner(), m_Exchanges.Context(), m_Exchanges.Reversals()};
    std::unique_ptr<CRezarProcessor> m_Processor;
    std::unique_ptr<CClientTcpServer> m_Server;
};

TEST_F(EndToEndTest, HostAnswersReachTheLaneEncrypted)
{
    struct {
        const char* name;
        std::string reply;
        const char* cmdStatus;
    } const cases[] = {
        {"approved", kApprovedSale, "Approved"},
        {"declined", kDeclinedSale, "Declined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartHost(CScriptedTlsHost::Reply(c.reply));
        StartServer();
        auto lane = LoggedInLane();
        Send(*lane, "H1", SaleText());
        const CLaneFrame frame = lane->NextFrame(8000);
        ASSERT_TRUE(frame.valid);
        EXPECT_EQ(frame.flag, '2');
        const std::string document = lane->DecryptResponse(frame);
        EXPECT_EQ(CTestLane::Element(document, "CmdStatus"), c.cmdStatus) << document;
        // Five characters cover the start byte, the three-digit code and the separator after it.
        EXPECT_EQ(m_Host->Received(0).substr(0, 5), "\x02" "901\x1c");
        // Nothing to reverse.
        platform::SleepMs(400);
        // A reversal would need a connection of its own, so a single connection shows that only
        // the sale was sent.
        EXPECT_EQ(m_Host->Connections(), 1);
        EXPECT_EQ(m_Exchanges.ReversalJournal().Count(), 0);
        // Each round gets its own host, processor and server. The lane is still in scope here and
        // goes only at the end of the loop body, after the server it was connected to.
        TearDown();
        SetUp();
    }
}

TEST_F(EndToEndTest, UncertainOutcomesAreAnsweredWithAnErrorAndReversedOnlyWhenTheRequestMayHaveReachedTheHost)
{
    // A sale whose reply never came may have been booked by the host and must be reversed. An
    // explicit cancel from the host settles the sale, and a balance request moves no money, so
    // neither leaves a reversal.
    struct {
        const char* name;
        CScriptedTlsHost::Script script;
        bool refuse;
        std::string text;
        std::string frame; // the lane's answer
        bool reversed;
    } const cases[] = {
        {"sale timed out", CScriptedTlsHost::NeverReply(), false, SaleText(),
         PlainFrame(1007, "Error", "Timeout on Response", "H1"), true},
        {"sale broken off after sending", CScriptedTlsHost::CloseNotifyInsteadOfReply(), false, SaleText(),
         PlainFrame(4003, "Error", "Rezar Signaled End of Session.", "H1"), true},
        {"host cancel", CScriptedTlsHost::CancelReply(), false, SaleText(),
         PlainFrame(4003, "Error", "Received Cancel From Rezar Host", "H1"), false},
        {"prepaid balance timed out", CScriptedTlsHost::NeverReply(), false, CTestLane::BalanceRequestText(),
         PlainFrame(1007, "Error", "Timeout on Response", "H1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartHost(c.script, c.refuse);
        StartServer();
        auto lane = LoggedInLane();
        Send(*lane, "H1", c.text);
        EXPECT_EQ(lane->Socket().NextFrame(8000), c.frame);
        if (c.reversed) {
            // The host receives the reversal (Rezar code 918); once it answered, the
            // reversal is out of the table and the journal.
            ASSERT_TRUE(m_Host->WaitForFinished(2, 8000));
            // Connection 0 carried the sale, so the reversal is the request received on connection
            // 1.
            EXPECT_EQ(m_Host->Received(1).substr(0, 5), "\x02" "918\x1c");
            EXPECT_TRUE(WaitUntil([this] { return m_Exchanges.ReversalJournal().Count() == 0 && Transactions().Count() == 0; }));
        } else {
            // That nothing happens cannot be waited for, so an unwanted reversal is given half a
            // second to show itself.
            platform::SleepMs(500);
            EXPECT_EQ(m_Host->Connections(), 1);
            EXPECT_EQ(m_Exchanges.ReversalJournal().Count(), 0);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(EndToEndTest, AFailureBeforeSendingIsNotReversed)
{
    // The handshake is refused, so the approval scripted here is never sent and the request cannot
    // have reached the host.
    StartHost(CScriptedTlsHost::Reply(kApprovedSale), true);
    StartServer();
    auto lane = LoggedInLane();
    Send(*lane, "H1", SaleText());
    const std::string frame = lane->Socket().NextFrame(8000);
    // Only the return code is checked, in its six-digit form, so the wording of the error is left
    // open.
    EXPECT_NE(frame.find("<KVTXReturnCode>004003</KVTXReturnCode>"), std::string::npos) << frame;
    platform::SleepMs(500);
    EXPECT_EQ(m_Exchanges.ReversalJournal().Count(), 0);
    EXPECT_EQ(m_Exchanges.Reversals().Count(), 0);
}

TEST_F(EndToEndTest, ACancelCancelsItsOwnConnectionsPendingRequestsAndNothingElse)
{
    StartHost(CScriptedTlsHost::Reply(kApprovedSale));
    // The processor starts only once all three are in the table, so the cancel meets
    // its request still pending.
    StartServer(false);
    auto laneA = LoggedInLane();
    auto laneB = LoggedInLane();
    Send(*laneA, "A1", SaleText());
    // Waiting for the count after each send fixes the order in the table as A1, A2, B1, although
    // the two lanes have separate connections.
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
    ASSERT_TRUE(laneA->Send(CTestLane::CancelRequest("A2")));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 2; }));
    // Two records, A1 and its cancel, are in the table already, so the acknowledgement must say
    // 002.
    Send(*laneB, "B1", SaleText(), 2);
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 3; }));
    ASSERT_TRUE(m_Processor->Start());

    EXPECT_EQ(laneA->Socket().NextFrame(8000), PlainFrame(1010, "Error", "User Abort.", "A1"));
    const CLaneFrame frame = laneB->NextFrame(8000);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(CTestLane::Element(laneB->DecryptResponse(frame), "CmdStatus"), "Approved");
    // The one connection is lane B's sale; A1 was aborted before it ever reached the host.
    EXPECT_EQ(m_Host->Connections(), 1);
    // The cancel itself gets no answer.
    EXPECT_TRUE(laneA->Socket().NextFrame(500).empty());
}

TEST_F(EndToEndTest, ShutdownDuringAnExchangeAnswersATimeoutAndKeepsTheReversal)
{
    // Far longer than the waits below, so an answer within five seconds can only come from the
    // stop and not from the reply timeout.
    m_Exchanges.Context().m_ReplyTimeoutMs = 30000;
    StartHost(CScriptedTlsHost::NeverReply());
    StartServer();
    auto lane = LoggedInLane();
    Send(*lane, "H1", SaleText());
    ASSERT_TRUE(m_Host->WaitForConnections(1, 5000));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
    // A connection alone does not mean the sale was sent; the pause gives the exchange time to
    // send it and begin waiting for the reply.
    platform::SleepMs(300);

    // The shutdown order: reversal worker, then the processor.
    m_Reversals.Stop();
    const uint64_t begin = platform::TickCount();
    m_Processor->Stop();
    EXPECT_LT(platform::TickCount() - begin, 5000u);
    // The server is still running at this point, which is what lets the answer reach the lane
    // after the processor has stopped.
    EXPECT_EQ(lane->Socket().NextFrame(5000), PlainFrame(1007, "Error", "Timeout on Response", "H1"));
    EXPECT_EQ(m_Exchanges.Reversals().Count(), 1);
    EXPECT_EQ(m_Exchanges.ReversalJournal().Count(), 1);
}

} // namespace
