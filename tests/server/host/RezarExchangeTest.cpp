#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "server/config/CParamEntry.h"
#include "server/config/CParamSettings.h"
#include "server/net/CHostReplyFrame.h"
#include "server/engine/CTransactionRecord.h"
#include "server/host/CRezarExchange.h"
#include "support/CTestServerContext.h"
#include "support/CScriptedTlsHost.h"
#include "support/CTestCertificates.h"
#include "support/CTestHostSetup.h"
#include "support/CTestProgram.h"

namespace {

// The literals are split after the control characters because a hex escape swallows every hex
// digit behind it: "\x1c918" would be one oversized escape, and "\x02A" in the reply a single
// character.
const std::string kRequest = "\x02" "ZZ\x1c" "918\x1c" "request body\x03";
const std::string kReply = "\x02" "A\x1c" "000\x1c" "reply body\x03";
constexpr int kShortReplyMs = 1500;

class RezarExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Context().m_ReplyTimeoutMs = kShortReplyMs;
        m_Record.m_RezarRequest = kRequest;
        m_Record.m_ConnectionLabel = "Lane 7 [#12]";
    }
    CServerContext& Context() { return m_Server.Context(); }

    CTestServerContext m_Server;
    // One record serves all rows of a table, which works only because Exchange takes its request
    // from here and keeps its results in itself.
    CTransactionRecord m_Record;
};

struct ScriptCase {
    const char* name;
    CScriptedTlsHost::Script script;
    int result;
    const char* errorText; // empty for result 2
    ExchangeEnd end;       // what became of the try
};

TEST_F(RezarExchangeTest, EachHostBehaviourGivesItsResultAndText)
{
    const ScriptCase cases[] = {
        {"reply", CScriptedTlsHost::Reply(kReply), CRezarExchange::kReplyReceived, "", ExchangeEnd::kAnswered},
        {"reply in pieces", CScriptedTlsHost::ReplySplit({"\x02" "A\x1c", "000\x1c" "reply body\x03"}, 50),
         CRezarExchange::kReplyReceived, "", ExchangeEnd::kAnswered},
        {"reply with the close", CScriptedTlsHost::ReplyAndClose(kReply), CRezarExchange::kReplyReceived, "",
         ExchangeEnd::kAnswered},
        {"silence", CScriptedTlsHost::NeverReply(), CRezarExchange::kHostTimeout,
         "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)", ExchangeEnd::kTimedOut},
        {"tcp close before any reply", CScriptedTlsHost::CloseWithoutReply(), CRezarExchange::kHostTimeout,
         "Rezar unexpectedly disconnected.(ReceiveAndDecrypt)", ExchangeEnd::kClosedWithoutReply},
        {"cancel", CScriptedTlsHost::CancelReply(), CRezarExchange::kHostCancel, "Received Cancel From Rezar Host",
         ExchangeEnd::kAnswered},
        {"close-notify instead of a reply", CScriptedTlsHost::CloseNotifyInsteadOfReply(),
         CRezarExchange::kFailedAfterSending, "Rezar Signaled End of Session.", ExchangeEnd::kClosedWithoutReply},
        {"tcp close inside a record", CScriptedTlsHost::CloseMidReply(kReply, 9), CRezarExchange::kFailedAfterSending,
         "Rezar unexpectedly disconnected.(ReceiveAndDecrypt)", ExchangeEnd::kClosedWithoutReply},
        {"bytes that are no TLS record", CScriptedTlsHost::SendGarbage(std::string("\x17\x03\x03\x00\x10garbage-garbage", 21)),
         CRezarExchange::kFailedAfterSending, "Error 0x80090330 returned by DecryptMessage.",
         ExchangeEnd::kHostError},
        {"a reply that is no Rezar message", CScriptedTlsHost::Reply("garbage, not a frame"),
         CRezarExchange::kFailedAfterSending, "Reply from Rezar is not a Rezar message.",
         ExchangeEnd::kHostError},
        // Whatever had come of the reply when the time ran out, it is a time-out.
        {"frame without its end", CScriptedTlsHost::Reply("\x02" "A\x1c" "000"), CRezarExchange::kHostTimeout,
         "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)", ExchangeEnd::kTimedOut},
        {"reply trickling until the time-out", CScriptedTlsHost::ReplySplit({"\x02" "A", "\x1c" "0", "00"}, 400),
         CRezarExchange::kHostTimeout, "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)",
         ExchangeEnd::kTimedOut},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(c.script));
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port()));

        CRezarExchange exchange(Context());
        const uint64_t begin = platform::TickCount();
        const int result = exchange.Exchange(m_Record);
        const uint64_t took = platform::TickCount() - begin;

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(exchange.GetEnd(), c.end);
        EXPECT_EQ(host.Received(0), kRequest);
        if (c.result == CRezarExchange::kReplyReceived) {
            EXPECT_EQ(exchange.GetResponse(), kReply);
        } else {
            EXPECT_TRUE(exchange.GetResponse().empty());
            EXPECT_EQ(exchange.GetErrorText(), c.errorText);
        }
        // A closed connection is seen at once, not after the reply time-out.
        if (std::string(c.name) == "tcp close before any reply") {
            EXPECT_LT(took, static_cast<uint64_t>(kShortReplyMs));
        }
        // The record is read, never changed.
        EXPECT_EQ(m_Record.m_RezarRequest, kRequest);
        EXPECT_TRUE(m_Record.m_RezarReply.empty());
    }
}

// A reply is read into memory only up to the cap; a longer one is treated as broken
// off after sending (so a money-moving request is reversed), whatever its framing.
TEST_F(RezarExchangeTest, AReplyBeyondTheCapIsAFailureAfterSending)
{
    const auto frameOf = [](std::size_t size) { return "\x02" + std::string(size - 2, 'A') + "\x03"; };
    const struct {
        const char* name;
        std::size_t size;
        int result;
    } cases[] = {
        {"at the cap", CHostReplyFrame::kTextMax, CRezarExchange::kReplyReceived},
        {"one byte beyond", CHostReplyFrame::kTextMax + 1, CRezarExchange::kFailedAfterSending},
        {"far beyond", 8 * CHostReplyFrame::kTextMax, CRezarExchange::kFailedAfterSending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(frameOf(c.size))));
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port()));
        CRezarExchange exchange(Context());
        EXPECT_EQ(exchange.Exchange(m_Record), c.result);
        if (c.result == CRezarExchange::kReplyReceived) {
            EXPECT_EQ(exchange.GetResponse(), frameOf(c.size));
        } else {
            EXPECT_TRUE(exchange.GetResponse().empty());
            EXPECT_EQ(exchange.GetErrorText(), "Reply from Rezar exceeds 32767 bytes.");
        }
    }
}

// The handshake texts carry the security status the link maps each refusal to:
// SEC_E_ILLEGAL_MESSAGE for a refused handshake, SEC_E_UNSUPPORTED_FUNCTION when the
// host offers no protocol this side accepts (nothing below TLS 1.2).
TEST_F(RezarExchangeTest, NothingIsSentWhenTheChannelCannotBeOpened)
{
    const int closedPort = CTestProgram::ClosedLoopbackPort();
    ASSERT_NE(closedPort, 0);
    const struct {
        const char* name;
        void (*prepare)(CScriptedTlsHost&);
        const char* text;
    } cases[] = {
        {"nobody listens", nullptr, "Socket Connect to Rezar Failed."},
        {"handshake refused", [](CScriptedTlsHost& h) { h.RefuseHandshakes(true); },
         "InitializeSecurityContext Failed(2) - Status = -2146893018"},
        {"host offers only TLS 1.0 and 1.1", [](CScriptedTlsHost& h) { h.OfferOnlyOldProtocols(); },
         "InitializeSecurityContext Failed(2) - Status = -2146893054"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        if (c.prepare != nullptr) {
            c.prepare(host);
            ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kReply)));
        }
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", c.prepare != nullptr ? host.Port() : closedPort));
        CRezarExchange exchange(Context());
        EXPECT_EQ(exchange.Exchange(m_Record), CRezarExchange::kNothingSent);
        EXPECT_EQ(exchange.GetErrorText(), c.text);
        EXPECT_EQ(exchange.GetEnd(), ExchangeEnd::kNotReached);
        if (c.prepare != nullptr) {
            EXPECT_TRUE(host.WaitForFinished(1, 5000));
            EXPECT_TRUE(host.Received(0).empty());
        }
    }
}

// The old-protocol host above is a real one: a client that still accepts TLS 1.1
// completes its handshake.
TEST(ScriptedTlsHostTest, OldProtocolHostSpeaksTls11)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    host.OfferOnlyOldProtocols();
    ASSERT_TRUE(host.Start(CScriptedTlsHost::NeverReply()));
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    // In OpenSSL 3 TLS 1.1 works only at security level 0, and the lowered minimum overrides a
    // system configuration that starts at TLS 1.2.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(host.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    EXPECT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(SSL_version(ssl), TLS1_1_VERSION);
    // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it and close has to
    // follow.
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
}

TEST_F(RezarExchangeTest, CertificateIsCheckedOnlyWhenVerifyIsY)
{
    struct {
        const char* verify;
        int result;
    } const cases[] = {
        {"Y", CRezarExchange::kNothingSent},
        {"N", CRezarExchange::kReplyReceived},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify);
        CScriptedTlsHost host(CTestCertificates::Shared().WrongName());
        ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kReply)));
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port(), "Y", c.verify));
        CRezarExchange exchange(Context());
        EXPECT_EQ(exchange.Exchange(m_Record), c.result);
        if (c.result == CRezarExchange::kNothingSent) {
            EXPECT_TRUE(host.Received(0).empty());
            EXPECT_EQ(exchange.GetErrorText(), "VerifyCertificateChain Failed (F) - Error = 0x800b010f more: SSL "
                                               "Certificate Common Name Does Not Match.");
        } else {
            EXPECT_EQ(exchange.GetResponse(), kReply);
        }
    }
}

TEST_F(RezarExchangeTest, ShutdownEndsTheWaitForTheReplyAsATimeout)
{
    Context().m_ReplyTimeoutMs = 30000;
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::NeverReply()));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port()));

    std::thread stopper([this, &host] {
        host.WaitForConnections(1, 5000);
        platform::SleepMs(200);
        Context().m_Cancel.Set();
    });
    CRezarExchange exchange(Context());
    const uint64_t begin = platform::TickCount();
    const int result = exchange.Exchange(m_Record);
    stopper.join();

    EXPECT_EQ(result, CRezarExchange::kHostTimeout);
    EXPECT_EQ(exchange.GetErrorText(), "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)");
    EXPECT_EQ(exchange.GetEnd(), ExchangeEnd::kCutByStop);
    EXPECT_LT(platform::TickCount() - begin, 10000u);
}

// Anything but a whole decimal number that fits gives 0: "44x" is not read as 44, and twenty nines
// are not cut down to the largest int. A caller therefore cannot tell a missing or bad value from
// a real 0.
TEST(GetParamIntTest, ReadsOnlyWholeDecimalNumbers)
{
    struct {
        const char* text;
        int value;
    } const cases[] = {
        {"50020", 50020}, {"0", 0}, {"", 0}, {"44x", 0}, {"abc", 0}, {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CParamMap map;
        map.SetAt(kParamDestinationPort, CParamEntry(CParamAttributes("AN2", 0, 30), "DESTINATION PORT", c.text));
        EXPECT_EQ(GetParamInt(map, kParamDestinationPort), c.value);
    }
    EXPECT_EQ(GetParamInt(CParamMap(), kParamDestinationPort), 0);
}

} // namespace
