#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Clock.h"
#include "server/clients/CClientConnection.h"
#include "server/clients/CClientTcpServer.h"
#include "server/engine/CTransactionRecord.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CReversalJournal.h"
#include "platform/Files.h"
#include <unistd.h>
#include "tests/server/clients/ClientServerFixture.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace clients_test;

// Strings rather than characters, so that + joins them with literals. kFS separates fields and
// kETX ends a request.
const std::string kFS = "\x1C", kSTX = "\x02", kETX = "\x03";

class ClientIntakeTest : public ClientServerFixture {
protected:
    CTransactionRecordList TableRecords()
    {
        CTransactionRecordList records;
        Transactions().SnapshotAll(records);
        return records;
    }
    // Plays the Rezar processing thread's part for the only record in the table.
    void SetOutcome(int state, int status = 0, const std::string& errorText = "")
    {
        CTransactionRecordList records = TableRecords();
        ASSERT_EQ(records.size(), 1u);
        CTransactionRecord record = records.front();
        record.m_State = state;
        if (status)
            record.m_Status = status;
        record.m_ErrorText = errorText;
        ASSERT_TRUE(Transactions().Update(record.m_Key, record));
    }
    // Plays the host's part: a prepaid reply in the record, as the Rezar worker leaves it.
    void SetHostReply(const std::string& reply)
    {
        CTransactionRecordList records = TableRecords();
        ASSERT_EQ(records.size(), 1u);
        CTransactionRecord record = records.front();
        record.m_ProductKind = CTransactionRecord::ProductPrePaid;
        record.m_RezarReply = reply;
        record.m_State = CTransactionRecord::StateResponseReceived;
        ASSERT_TRUE(Transactions().Update(record.m_Key, record));
    }
    void SetUp() override
    {
        ClientServerFixture::SetUp();
        LogInLane();
    }
    void LogInLane()
    {
        m_Lane = std::make_unique<CTestLane>();
        ASSERT_TRUE(m_Lane->Connect(Port()));
        ASSERT_TRUE(m_Lane->LogIn()) << m_Lane->Error();
    }
    // The acknowledged balance request with the header given; the record is in the table.
    void SendAcceptedRequest(const std::string& header, int recordsBefore = 0)
    {
        ASSERT_TRUE(m_Lane->Send(m_Lane->EncryptedRequest(header, CTestLane::BalanceRequestText())));
        char ack[32];
        std::snprintf(ack, sizeof ack, "Queued:045:%03d", recordsBefore);
        ASSERT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(0, "Success", ack, header));
        ASSERT_TRUE(WaitUntil([&] { return Transactions().Count() == recordsBefore + 1; }));
    }
    // A new server that logs two refused requests per lane and window (of a minute).
    void RestartLoggingTwoRefusals()
    {
        m_Lane.reset();
        m_Server.reset();
        m_Limits.m_RefusalLogAllowed = 2;
        m_Limits.m_PreLoginLogWindowMs = 60000;
        StartServer();
        LogInLane();
    }
    // The lane named by the log's last summary of refused requests.
    static std::string SummarizedLane(const std::string& log)
    {
        const size_t summary = log.rfind("Refused requests of ");
        if (summary == std::string::npos)
            return "";
        return log.substr(summary + 20, log.find(' ', summary + 20) - summary - 20);
    }
    std::unique_ptr<CTestLane> m_Lane;
};

TEST_F(ClientIntakeTest, RefusedRequestsAreAnsweredAtOnceAndNeverQueued)
{
    struct Case {
        const char* name;
        std::string request;
        int code;
        std::string text;
        std::string header;
    };
    const Case cases[] = {
        {"no FS", "Lane7 junk", 4010, "Unrecognized Request Format.", "Lane7 junk"},
        {"no STX", "H1" + kFS + "200", 4010, "Unrecognized Request Format.", "H1" + kFS + "200"},
        {"clear text", "H2" + kFS + "000" + kSTX + "TStream=Transaction", 4005, "Clear Text Request NOT supported.", "H2"},
        {"old client", "H3" + kFS + "100" + kSTX, 4006, "Old Client NOT Supported", "H3"},
        {"weak encryption", "H4" + kFS + "E00" + kSTX, 4004, "Weak Encryption Request NOT supported.", "H4"},
        {"no key blob", "H5" + kFS + "200" + kSTX + "ABCD", 4011, "Error occured while decrypting request.", "H5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_Lane->Send(c.request + kETX));
        EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(c.code, "Error", c.text, c.header));
        EXPECT_EQ(Transactions().Count(), 0);
    }
    // A request that decrypts but misses a common item is refused the same way.
    const std::string noTStream = "MerchantID=1" + kFS + "TranType=PrePaid";
    ASSERT_TRUE(m_Lane->Send(m_Lane->EncryptedRequest("H6", noTStream)));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4019, "Error", "TStream Type Missing.", "H6"));
    EXPECT_EQ(Transactions().Count(), 0);
}

TEST_F(ClientIntakeTest, ARefusalThatEchoesTheWholeRequestIsLoggedMasked)
{
    // Without an FS the whole request is the header, and the reply echoes it.
    const std::string request = "AcctNo=6000999988887777";
    ASSERT_TRUE(m_Lane->Send(request + kETX));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", request));
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog("<UserTraceData>AcctNo=XXXXXXXXXXXX7777</UserTraceData>"));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("Request ->[AcctNo=XXXXXXXXXXXX7777] from "));
    // Checked after both masked lines have arrived; before that, the number could be missing
    // simply because nothing was logged yet.
    EXPECT_EQ(CTestServerEnvironment::LogText().find("6000999988887777"), std::string::npos);
}

// Junk after the login costs the log a few lines per window and a count, not a line
// per frame; every frame is still answered.
TEST_F(ClientIntakeTest, RefusedRequestsBeyondAFewAreCountedNotLogged)
{
    RestartLoggingTwoRefusals();
    // A valid request first: a lane at work is logged in full.
    SendAcceptedRequest("Junk-0");
    ASSERT_TRUE(m_Lane->Send(std::string(10, '\x03')));
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(m_Lane->Socket().NextFrame(5000).find("Unrecognized Request Format."), std::string::npos) << i;
    m_Lane.reset();
    m_Server.reset();
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog(" not logged: 16 lines of 8 requests"))
        << CTestServerEnvironment::LogText();
    const std::string log = CTestServerEnvironment::LogText();
    const std::string label = SummarizedLane(log);
    ASSERT_NE(label, "");
    size_t junk = 0;
    for (size_t at = log.find("Request ->[] from " + label + "\r"); at != std::string::npos;
         at = log.find("Request ->[] from " + label + "\r", at + 1))
        ++junk;
    EXPECT_EQ(junk, 2u);
}

// A cancel needs no key and reaches no host: a lane at work sending them without pause
// is bounded like its refusals.
TEST_F(ClientIntakeTest, CancelsBeyondAFewAreCountedNotLoggedEvenForALaneAtWork)
{
    RestartLoggingTwoRefusals();
    SendAcceptedRequest("Work-0");
    std::string cancels;
    for (int i = 0; i < 10; ++i)
        cancels += CTestLane::CancelRequest("Stop");
    ASSERT_TRUE(m_Lane->Send(cancels));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 11; }));
    m_Lane.reset();
    m_Server.reset();
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog(" not logged: 8 lines of 8 requests"))
        << CTestServerEnvironment::LogText();
    const std::string log = CTestServerEnvironment::LogText();
    const std::string label = SummarizedLane(log);
    ASSERT_NE(label, "");
    // The request at work and two cancels.
    size_t logged = 0;
    const std::string end = "] from " + label + "\r";
    for (size_t at = log.find(end); at != std::string::npos; at = log.find(end, at + 1))
        if (log.rfind("Request ->[", at) > log.rfind('\n', at))
            ++logged;
    EXPECT_EQ(logged, 3u);
}

TEST_F(ClientIntakeTest, RequestsInOnePieceReachTheIntakeInOrderAndOverlongOnesAreCut)
{
    // One write carries two whole requests and the start of a third, which gets no answer until
    // the next write completes it.
    ASSERT_TRUE(m_Lane->Send("first" + kETX + "second" + kETX + "thi"));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", "first"));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", "second"));
    ASSERT_TRUE(m_Lane->Send("rd" + kETX));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", "third"));

    // 32767 bytes go to the intake as one request, the byte that found the buffer full
    // is lost, and collection starts afresh.
    const std::string full(32767, 'x');
    // The first 32767 bytes are answered as one request, "y" is dropped, and "tail" is what the
    // end mark then closes.
    ASSERT_TRUE(m_Lane->Send(full + "y" + "tail" + kETX));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", full));
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4010, "Error", "Unrecognized Request Format.", "tail"));
}

TEST_F(ClientIntakeTest, AnAcceptedRequestIsAcknowledgedWithTheTableCountAndQueuedPending)
{
    SendAcceptedRequest("Lane1-0001");
    CTransactionRecord stored = TableRecords().front();
    EXPECT_EQ(stored.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(stored.m_Mode, CTransactionRecord::ModeParsedRequest);
    EXPECT_EQ(stored.m_TranCode, 68);
    EXPECT_EQ(stored.m_Header, "Lane1-0001");
    EXPECT_EQ(stored.m_ConnectionLabel.rfind("127.0.0.1:", 0), 0u) << stored.m_ConnectionLabel;
    EXPECT_GE(stored.m_ConnectionLabel.size(), std::string("127.0.0.1:0000").size());

    // The count in the acknowledgement is the table's before the record is added.
    CTransactionRecord other;
    Transactions().Add(other);
    Transactions().Add(other);
    SendAcceptedRequest("Lane1-0002", 3);

    // The request is logged with its card data masked.
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("AcctNo=XXXXXXXXXXXX3333"));
    EXPECT_EQ(CTestServerEnvironment::LogText().find("6000111122223333"), std::string::npos);
}

TEST_F(ClientIntakeTest, ALaneWithTooManyRequestsOutstandingIsRefusedUntilAnsweredOnesMakeRoom)
{
    const int cap = static_cast<int>(CClientConnection::kMaxOutstanding);
    const std::string overloaded =
        "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Corvanta!";
    // One more than fits, and a cancel, all in one write; nobody dispatches them.
    std::string burst;
    for (int i = 0; i <= cap; ++i)
        burst += m_Lane->EncryptedRequest("B" + std::to_string(i), CTestLane::BalanceRequestText());
    burst += CTestLane::CancelRequest("B-stop");
    ASSERT_TRUE(m_Lane->Send(burst));
    for (int i = 0; i < cap; ++i) {
        char ack[32];
        std::snprintf(ack, sizeof ack, "Queued:045:%03d", i);
        ASSERT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(0, "Success", ack, "B" + std::to_string(i))) << i;
    }
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(4024, "Error", overloaded, "B" + std::to_string(cap)));
    EXPECT_EQ(m_Lane->Socket().NextFrame(500), "") << "the cancel that did not fit has no answer";
    EXPECT_TRUE(WaitUntil([&] { return Transactions().Count() == cap; }));

    // Once one is answered and marked done, the next request fits again.
    CTransactionRecordList records = TableRecords();
    CTransactionRecord first = records.front();
    first.m_State = CTransactionRecord::StateDone;
    ASSERT_TRUE(Transactions().Update(first.m_Key, first));
    ASSERT_TRUE(m_Lane->Send(m_Lane->EncryptedRequest("B-next", CTestLane::BalanceRequestText())));
    char ack[32];
    std::snprintf(ack, sizeof ack, "Queued:045:%03d", cap - 1);
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(0, "Success", ack, "B-next"));
    // The acknowledgement goes out just before the record is added.
    EXPECT_TRUE(WaitUntil([&] { return Transactions().Count() == cap; }));
}

TEST_F(ClientIntakeTest, ACancelRequestIsQueuedSilently)
{
    ASSERT_TRUE(m_Lane->Send(CTestLane::CancelRequest("Lane1-stop")));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
    CTransactionRecord stored = TableRecords().front();
    EXPECT_EQ(stored.m_Mode, CTransactionRecord::ModeCancelRequest);
    EXPECT_EQ(stored.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(m_Lane->Socket().NextFrame(1500), "");

    // Once applied it is purged without a reply.
    SetOutcome(CTransactionRecord::StateDone);
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
    EXPECT_EQ(m_Lane->Socket().NextFrame(1500), "");
}

TEST_F(ClientIntakeTest, EachOutcomeWithoutAHostReplyGetsItsPlainErrorAndIsPurged)
{
    struct Case {
        int state;
        int status;
        std::string errorText;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {CTransactionRecord::StateCancelled, 0, "", 1010, "User Abort."},
        {CTransactionRecord::StateHostTimeout, 0, "", 1007, "Timeout on Response"},
        {CTransactionRecord::StateFailed, 0, "Connection to host closed", 4003, "Connection to host closed"},
        {CTransactionRecord::StateNotDispatched, 4027, "", 4027,
         "Corvanta is Being Requested to ShutDown Restart Ravelor!"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string header = "Lane1-" + std::to_string(++n);
        SendAcceptedRequest(header);
        // A record that is still with the host is left alone.
        SetOutcome(CTransactionRecord::StateSentToHost);
        EXPECT_EQ(m_Lane->Socket().NextFrame(1500), "");
        SetOutcome(c.state, c.status, c.errorText);
        EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(c.code, "Error", c.text, header));
        EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
    }
}

TEST_F(ClientIntakeTest, AHostReplyIsAnsweredEncryptedWithTheRequestsOwnSessionKey)
{
    SendAcceptedRequest("Lane1-sale");
    SetHostReply("\x02" "901" "\x1C" "x" "\x1C" "1" "\x1C" "Card Declined" "\x03");
    CLaneFrame frame = m_Lane->NextFrame(5000);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.flag, '2');
    EXPECT_EQ(frame.text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::string document = m_Lane->DecryptResponse(frame);
    ASSERT_FALSE(document.empty()) << "does not decrypt with the lane's session key";
    EXPECT_EQ(CTestLane::Element(document, "ResponseOrigin"), "Processor");
    EXPECT_EQ(CTestLane::Element(document, "CmdStatus"), "Declined");
    EXPECT_EQ(CTestLane::Element(document, "TextResponse"), "Card Declined");
    EXPECT_EQ(CTestLane::Element(document, "UserTraceData"), "Lane1-sale");
    EXPECT_EQ(CTestLane::Element(document, "AcctNo"), "XXXXXXXXXXXX3333");
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
}

// With a quiet-line wait far longer than any test, an outcome still reaches the lane
// at once: the table wakes the connection. With wake-ups off it waits for the cadence.
TEST_F(ClientIntakeTest, AnOutcomeIsAnsweredWithoutWaitingForTheQuietLineCadence)
{
    m_Limits.m_ReceiveWaitSeconds = 30;
    StartServer();
    LogInLane();

    SendAcceptedRequest("Lane1-fast");
    SetHostReply("\x02" "901" "\x1C" "x" "\x1C" "1" "\x1C" "Declined" "\x03");
    CLaneFrame frame = m_Lane->NextFrame(5000);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(CTestLane::Element(m_Lane->DecryptResponse(frame), "UserTraceData"), "Lane1-fast");
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));

    // A second request on the same connection is woken as well, for an error outcome.
    SendAcceptedRequest("Lane1-again");
    SetOutcome(CTransactionRecord::StateHostTimeout);
    EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(1007, "Error", "Timeout on Response", "Lane1-again"));
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));

    CTransactionTable::SetWakeupsEnabled(false);
    SendAcceptedRequest("Lane1-slow");
    SetOutcome(CTransactionRecord::StateHostTimeout);
    EXPECT_EQ(m_Lane->Socket().NextFrame(2000), "");
    CTransactionTable::SetWakeupsEnabled(true);

    // The lane's leaving still ends the long wait at once.
    m_Lane->Socket().Close();
    EXPECT_TRUE(WaitUntil([&] { return m_Server->ConnectionCount() == 0; }));
}

TEST_F(ClientIntakeTest, AHostReplyThatCannotBeSentIsLoggedAndPurgedAllTheSame)
{
    SendAcceptedRequest("Lane1-gone");
    m_Lane->Socket().Close(true);
    platform::SleepMs(1500); // the connection notices and starts its drain
    SetHostReply("\x02" "901" "\x1C" "x" "\x1C" "1" "\x1C" "Declined" "\x03");
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("Socket Error Sending to Client!!"));
    EXPECT_NE(CTestServerEnvironment::LogText().find(" ** FAILED ** "), std::string::npos);
}

// An approved Sale is reversed when its answer did not reach the lane: the send
// failed, or the answer could not be encrypted and a plain error went out instead.
TEST_F(ClientIntakeTest, AnApprovedSaleTheLaneMissedIsReversedAndOneItGotIsNot)
{
    enum Way { kDelivered, kSendFailed, kNotEncrypted };
    for (const Way way : {kDelivered, kSendFailed, kNotEncrypted}) {
        SCOPED_TRACE(way);
        m_Exchanges->Reversals().Clear();
        m_Exchanges->ReversalJournal().Reset();
        ::unlink(platform::JoinPath(platform::StateFolder(), CReversalJournal::kFileName).c_str());
        if (!m_Lane)
            LogInLane();
        std::string sale = CTestLane::BalanceRequestText();
        sale.replace(sale.find("TranCode=Balance"), 16, "TranCode=Sale\x1cPurchase=10.50");
        ASSERT_TRUE(m_Lane->Send(m_Lane->EncryptedRequest("Lane1-sale", sale)));
        EXPECT_EQ(m_Lane->Socket().NextFrame(5000), PlainFrame(0, "Success", "Queued:045:000", "Lane1-sale"));
        ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
        if (way == kSendFailed) {
            m_Lane->Socket().Close(true);
            platform::SleepMs(1500); // the connection notices and starts its drain
        }
        CTransactionRecord record = TableRecords().front();
        if (way == kNotEncrypted) {
            record.m_KeyBlob = "00";
            record.m_SessionKey.reset();
        }
        record.m_ProductKind = CTransactionRecord::ProductPrePaid;
        record.m_RezarReply = "\x02" "901" "\x1C" "x" "\x1C" "0" "\x1C" "AUTH1:HREF" "\x03";
        record.m_State = CTransactionRecord::StateResponseReceived;
        ASSERT_TRUE(Transactions().Update(record.m_Key, record));
        if (way == kNotEncrypted) {
            EXPECT_EQ(m_Lane->Socket().NextFrame(5000),
                      PlainFrame(4020, "Error", "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.",
                                 "Lane1-sale"));
        } else if (way == kDelivered) {
            EXPECT_EQ(m_Lane->NextFrame(5000).flag, '2');
        }
        EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
        EXPECT_EQ(m_Exchanges->Reversals().Count(), way == kDelivered ? 0 : 1);
        if (way == kSendFailed)
            m_Lane.reset();
    }
    m_Exchanges->Reversals().Clear();
    m_Exchanges->ReversalJournal().Reset();
    ::unlink(platform::JoinPath(platform::StateFolder(), CReversalJournal::kFileName).c_str());
}

TEST_F(ClientIntakeTest, AfterTheLaneLeavesItsRecordsAreStillAnsweredThenDropped)
{
    m_Limits.m_DrainLimitSeconds = 2;
    StartServer();
    LogInLane();
    SendAcceptedRequest("Lane1-a");
    SendAcceptedRequest("Lane1-b", 1);
    m_Lane->Socket().Close();

    // One outcome arrives within the drain and is delivered (to nobody) and purged.
    platform::SleepMs(300);
    CTransactionRecordList records = TableRecords();
    ASSERT_EQ(records.size(), 2u);
    records.front().m_State = CTransactionRecord::StateHostTimeout;
    Transactions().Update(records.front().m_Key, records.front());
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
    // The other is dropped at the drain's end, unanswered.
    EXPECT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }, 6000));
    EXPECT_TRUE(WaitUntil([&] { return m_Server->ConnectionCount() == 0; }));
}

TEST_F(ClientIntakeTest, AnIdleLaneIsDrainedAndThenDisconnected)
{
    m_Limits.m_IdleLimitSeconds = 1;
    m_Limits.m_DrainLimitSeconds = 1;
    StartServer();
    LogInLane();
    SendAcceptedRequest("Lane1-idle");
    EXPECT_EQ(m_Lane->Socket().NextFrame(8000), kDisconnect2004);
    EXPECT_EQ(Transactions().Count(), 0);
}

TEST_F(ClientIntakeTest, GoingOffLineEndsADrainAtOnceAndLeavesItsRecords)
{
    SendAcceptedRequest("Lane1-left");
    m_Lane->Socket().Close();
    platform::SleepMs(1500); // the connection notices and starts its 300 s drain
    ASSERT_EQ(m_Server->ConnectionCount(), 1);
    m_Server->SetGoingOffLine(1);
    EXPECT_TRUE(WaitUntil([&] { return m_Server->ConnectionCount() == 0; }));
    EXPECT_EQ(Transactions().Count(), 1);
}

} // namespace
