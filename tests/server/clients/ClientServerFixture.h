#pragma once
// What the lane-facing tests share: golden plain frames written out from the CmdResponse
// template, and a fixture with a POS server on a loopback port and short waits.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "server/clients/CClientTcpServer.h"
#include "server/queue/CTransactionTable.h"
#include "tests/support/CTestExchangeOwner.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"

namespace clients_test {

const std::string kRS = "\x1E", kUS = "\x1F";

// A plain reply frame written out from the CmdResponse template.
inline std::string PlainFrame(int code, const std::string& cmdStatus, const std::string& text, const std::string& trace = "")
{
    char returnCode[16];
    std::snprintf(returnCode, sizeof returnCode, "%06d", code);
    return std::string("\x1C") + "000" + "\x02" + "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n" +
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n\t\t<KVTXReturnCode>" + returnCode +
           "</KVTXReturnCode>\r\n\t\t<CmdStatus>" + cmdStatus + "</CmdStatus>\r\n\t\t<TextResponse>" + text +
           "</TextResponse>\r\n\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n\t</CmdResponse>\r\n</RStream>\r\n" +
           "\x03";
}

const std::string kFailed2002 = PlainFrame(2002, "Error", "Login Failed! -- Disconnecting.");
const std::string kGoingOffLine2003 =
    PlainFrame(2003, "Error", "System going off line - please try again later...");
const std::string kDisconnect2004 = PlainFrame(2004, "Error", "****Disconnecting****");
const std::string kPassword2009 = PlainFrame(2009, "Error", "Password Failed!(Client/Server) -- Disconnecting.");
const std::string kAnswer2010 = PlainFrame(2010, "Error", "Password Failed!(Challenge/Response) -- Disconnecting.");
const std::string kUpgrade2020 =
    PlainFrame(2020, "Error", "Requires KVTClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.");
const std::string kRefused2006 = PlainFrame(2006, "Error", "REFUSED - Max Connections (Failed)");

inline std::string Verified(const std::string& answerHex)
{
    return PlainFrame(2000, "Success", "Login Verified." + kRS + answerHex + kUS);
}

inline std::string FlipFirstDigit(std::string hex)
{
    hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
}

class ClientServerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error(); }

    void SetUp() override
    {
        ASSERT_TRUE(CTestServerEnvironment::SetClientPassword(false, ""));
        m_Limits.m_Port = 0;
        m_Limits.m_BindAddress = "127.0.0.1";
        m_Limits.m_LoginTimeLimitMs = 1500;
        // A lane of these tests is not made to give way for being quiet, however
        // slowly a loaded machine runs them.
        m_Limits.m_QuietLoginMs = 600000;
        m_Exchanges = std::make_unique<CTestExchangeOwner>();
        StartServer();
    }
    void TearDown() override
    {
        m_Server.reset();
        m_Exchanges.reset();
        CTestServerEnvironment::SetClientPassword(false, "");
    }
    void StartServer()
    {
        m_Server = std::make_unique<CClientTcpServer>(m_Exchanges->Context(), m_Exchanges->Owner(), m_Limits);
        ASSERT_EQ(m_Server->Start(), 0);
    }
    unsigned short Port() const { return m_Server->ListeningPort(); }
    // The main table the lanes' requests wait in: the test's own.
    CTransactionTable& Transactions() { return m_Exchanges->Transactions(); }

    // Greets a new lane, sends the login that `shape` makes and returns the one reply;
    // the connection must close after a refusal.
    std::string LoginReply(const std::function<void(CTestLane&, CTestLane::LoginOptions&)>& shape,
                           CTestLane& lane)
    {
        EXPECT_TRUE(lane.Connect(Port()));
        EXPECT_TRUE(lane.ReadGreeting()) << lane.Error();
        CTestLane::LoginOptions options;
        shape(lane, options);
        EXPECT_TRUE(lane.Send(lane.BuildLogin(options)));
        return lane.Socket().NextFrame(5000);
    }

    CClientServerLimits m_Limits;
    // The lanes' answers are reported to an owner of the test's own.
    std::unique_ptr<CTestExchangeOwner> m_Exchanges;
    std::unique_ptr<CClientTcpServer> m_Server;
};

} // namespace clients_test
