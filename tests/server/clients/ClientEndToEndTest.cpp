#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "server/host/CRezarProcessor.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "tests/server/clients/ClientServerFixture.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestEngineSetup.h"
#include "tests/support/CTestHostSetup.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace clients_test;

const std::string kFS = "\x1C";
// An approved prepaid Sale: code, a field, "0", authorization code ':' reference,
// balance in cents, expiry.
const std::string kApprovedSale = "\x02" "901" + kFS + "x" + kFS + "0" + kFS + "A12345:R998877" + kFS + "8950" + kFS +
                                  "1229" + "\x03";

std::string SaleText(const std::string& acctNo)
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TranType=PrePaid" + kFS + "TranCode=Sale" +
           kFS + "InvoiceNo=101" + kFS + "RefNo=201" + kFS + "AcctNo=" + acctNo + kFS + "ExpDate=1229" + kFS +
           "Purchase=10.50";
}

// A lane, the POS server, the Rezar processing thread and a scripted Rezar host.
class ClientEndToEndTest : public ClientServerFixture {
protected:
    bool WaitForEmptyTable(int timeoutMs)
    {
        return WaitUntil([this] { return Transactions().Count() == 0; }, timeoutMs);
    }
    void SetUp() override
    {
        ClientServerFixture::SetUp();
        m_HostSetup = std::make_unique<CTestHostSetup>();
        ASSERT_TRUE(m_HostSetup->Ready());
        ASSERT_TRUE(CTestEngineSetup::SetRezarCredentials(CTestEngineSetup::kRezarUser, CTestEngineSetup::kRezarPassword));
    }
    void TearDown() override
    {
        m_Processor.reset();
        m_Host.reset();
        ClientServerFixture::TearDown();
        m_HostSetup.reset();
    }
    void StartHost(CScriptedTlsHost::Script script)
    {
        m_Host = std::make_unique<CScriptedTlsHost>(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(m_Host->Start(std::move(script)));
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", m_Host->Port(), "Y"));
        m_Processor = std::make_unique<CRezarProcessor>(m_Exchanges->Context(), m_Exchanges->Owner());
        ASSERT_TRUE(m_Processor->Start());
    }

    std::unique_ptr<CTestHostSetup> m_HostSetup;
    std::unique_ptr<CScriptedTlsHost> m_Host;
    std::unique_ptr<CRezarProcessor> m_Processor;
};

// The host took both Sales; an approval that reaches no lane must not stay charged.
TEST_F(ClientEndToEndTest, ALaneThatLeavesHasItsAnswersAttemptedAndThenReversed)
{
    StartHost(CScriptedTlsHost::ReplyAfter(kApprovedSale, 1500));
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest("Lane1-a", SaleText("6000111122220001")) +
                          lane.EncryptedRequest("Lane1-b", SaleText("6000111122220002"))));
    EXPECT_EQ(lane.Socket().NextFrame(5000), PlainFrame(0, "Success", "Queued:045:000", "Lane1-a"));
    EXPECT_EQ(lane.Socket().NextFrame(5000), PlainFrame(0, "Success", "Queued:045:001", "Lane1-b"));
    lane.Socket().Close(true);

    EXPECT_TRUE(WaitForEmptyTable(15000));
    EXPECT_TRUE(m_Host->WaitForFinished(2, 5000));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("Socket Error Sending to Client!!"));
    EXPECT_EQ(m_Exchanges->Reversals().Count(), 2);
    EXPECT_EQ(m_Exchanges->ExchangeJournal().OpenCount(), 0);
}

// What the log must never show of a Sale: the Rezar request (its user, password and
// the account), card data the lane put into its header, or lines a lane forged with
// line ends in its text. The Rezar traffic shows only as its two truncated lines.
TEST_F(ClientEndToEndTest, TheLogShowsNoRezarRequestNoCardDataAndNoForgedEntries)
{
    const std::string user = "5550193";
    const std::string password = "8642097531";
    const std::string account = "6000777788889999";
    const std::string headerCard = "6000444455556666";
    ASSERT_TRUE(CTestEngineSetup::SetRezarCredentials(user, password));
    StartHost(CScriptedTlsHost::Reply(kApprovedSale));
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    const std::string header = "AcctNo=" + headerCard + "\r\n[00:00:01]FORGED HEADER";
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest(
        header, SaleText(account) + kFS + "Memo=m\r\n[00:00:02]FORGED")));
    EXPECT_EQ(lane.Socket().NextFrame(5000), PlainFrame(0, "Success", "Queued:045:000", header));
    EXPECT_FALSE(lane.Socket().NextFrame(8000).empty());
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog("Response Built ["));
    ASSERT_TRUE(m_Host->WaitForFinished(1, 5000));
    const std::string sent = m_Host->Received(0);
    ASSERT_NE(sent.find(password), std::string::npos);
    ASSERT_NE(sent.find(account), std::string::npos);

    const std::string log = CTestServerEnvironment::LogText();
    for (const std::string& secret : {password, kFS + user, account, headerCard})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find("\n[00:00:01]"), std::string::npos);
    EXPECT_EQ(log.find("\n[00:00:02]"), std::string::npos);
    // An item the log has no need of is masked whole, its line ends with it.
    const std::string memo = "Memo=" + std::string(std::strlen("m\r\n[00:00:02]FORGED"), 'X');
    EXPECT_NE(log.find(memo), std::string::npos);

    // The connection label, from this request's own line (earlier tests log too).
    const std::string from = memo + "] from ";
    const size_t at = log.find(from);
    ASSERT_NE(at, std::string::npos);
    const std::string label = log.substr(at + from.size(), log.find('\r', at) - at - from.size());
    EXPECT_NE(log.find("SENDING to REZAR -> [{Truncated}] for " + label + "\r\n"), std::string::npos) << label;
    EXPECT_NE(log.find("RESPONSE from REZAR ->[{Truncated}] for " + label + "\r\n"), std::string::npos) << label;
}

} // namespace
