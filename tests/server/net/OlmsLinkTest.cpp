/*
 * Puts COlmsLink through whole exchanges with a scripted TLS host and checks the result code, the
 * error text and the bytes that come back. Connect covers both the TCP connection and the TLS
 * handshake here, so EncryptAndSend and ReceiveAndDecrypt may follow it directly. The credential
 * comes from the fixture's provider, which is set up before the test body runs. What the peer does
 * is set by a script handed to the host, while plain loopback sockets stand in where no TLS peer
 * is wanted.
 */
#include <gtest/gtest.h>

#include <string>

#include "NetTestSupport.h"
#include "TlsTestFixture.h"
#include "server/net/COlmsLink.h"

namespace {

// Content-Length is 2 for the body "hi"; in the answer below it is 4 for "1;Y;", which makes the
// answer 42 bytes in all. Keep the numbers in step when changing a body.
const std::string kRequest = "POST /params HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n1;Y;";

// Holds the answer back until the request has been read; if that read fails, the script ends
// without answering. The function is captured by value because the returned script outlives this
// call.
CScriptedTlsHost::Script AfterRequest(std::function<void(CScriptedTlsConnection&)> answer)
{
    return [answer](CScriptedTlsConnection& c) {
        if (c.ReadRequest(5000, false))
            answer(c);
    };
}

class OlmsLinkTest : public TlsLinkFixture {};

TEST_F(OlmsLinkTest, ReceiveAndDecryptOutcomes)
{
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        int result;
        std::string text;
        std::string error;
    } cases[] = {
        {"answer", AfterRequest([](CScriptedTlsConnection& c) { c.Send(kAnswer); }), 0, kAnswer, ""},
        {"records in one read", AfterRequest([](CScriptedTlsConnection& c) {
             // Two records of 10 and 32 bytes go out with one flush. A single ReceiveAndDecrypt
             // must join them, not stop after the first.
             c.Write(kAnswer.substr(0, 10));
             c.Write(kAnswer.substr(10));
             c.Flush();
         }),
         0, kAnswer, ""},
        {"no answer", CScriptedTlsHost::NeverReply(), 3, "",
         "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)"},
        {"close-notify", AfterRequest([](CScriptedTlsConnection& c) {
             c.QueueCloseNotify();
             c.Flush();
         }),
         4, "", "Server Signaled End of Session. (ReceiveAndDecrypt)"},
        {"broken off inside a record", AfterRequest([](CScriptedTlsConnection& c) {
             c.Write(kAnswer);
             // Part of a record cannot be decrypted, so no text is handed over and the result is
             // 2. An orderly close-notify, as in the case before, gives 4.
             c.FlushPart(12);
             c.CloseTcp();
         }),
         2, "", "Server unexpectedly disconnected.(ReceiveAndDecrypt)"},
        {"not TLS", AfterRequest([](CScriptedTlsConnection& c) { c.SendRaw("garbage that is no record"); }), 6, "",
         "Error 0x80090330 returned by DecryptMessage."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(c.script));
        COlmsLink link(m_Provider.GetCredential());
        ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000)) << link.GetLastErrorText();
        ASSERT_TRUE(link.EncryptAndSend(kRequest.data(), static_cast<int>(kRequest.size())));
        // Decrypted bytes are appended to what the caller already holds.
        std::string text = "kept:";
        // The length is a running total that goes in as 5, the size of "kept:". The 42-byte answer
        // must bring it to 47, and a failed receive must leave it at 5.
        int length = 5;
        // The wait is short because one case has a host that never replies and has to run into the
        // time-out.
        EXPECT_EQ(link.ReceiveAndDecrypt(length, text, 300), c.result);
        EXPECT_EQ(text, "kept:" + c.text);
        EXPECT_EQ(length, static_cast<int>(5 + c.text.size()));
        if (!c.error.empty()) {
            EXPECT_EQ(link.GetLastErrorText(), c.error);
        }
        link.Disconnect();
        // Waiting for the host to finish its one connection keeps the check of Received from
        // running ahead of the host's side.
        ASSERT_TRUE(host.WaitForFinished(1, 5000));
        EXPECT_EQ(host.Received(0), kRequest);
    }
}

TEST_F(OlmsLinkTest, AnswerWithTheCloseIsKeptThenTheEndIsReported)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(AfterRequest([](CScriptedTlsConnection& c) {
        c.Write(kAnswer);
        c.QueueCloseNotify();
        c.Flush();
        c.CloseTcp();
    })));
    COlmsLink link(m_Provider.GetCredential());
    ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000)) << link.GetLastErrorText();
    ASSERT_TRUE(link.EncryptAndSend(kRequest.data(), static_cast<int>(kRequest.size())));
    platform::SleepMs(100);   // the answer and the close arrive in one read
    std::string text;
    int length = 0;
    // The data wins over the close that came with it: the first call reports a complete receive,
    // and the end of session must still be there for the second call to report.
    EXPECT_EQ(link.ReceiveAndDecrypt(length, text, 5000), net::kReceiveComplete);
    EXPECT_EQ(text, kAnswer);
    EXPECT_EQ(link.ReceiveAndDecrypt(length, text, 5000), net::kReceiveEndOfSession);
    EXPECT_EQ(link.GetLastErrorText(), "Server Signaled End of Session. (ReceiveAndDecrypt)");
}

TEST_F(OlmsLinkTest, MessageSentWithTheHandshakeIsReadFirst)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    // The script sends without reading first, so its record can arrive right behind the last
    // handshake bytes. Whatever Connect has read past the handshake must be kept for the first
    // ReceiveAndDecrypt.
    ASSERT_TRUE(host.Start([](CScriptedTlsConnection& c) { c.Send("welcome"); }));
    COlmsLink link(m_Provider.GetCredential());
    ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000)) << link.GetLastErrorText();
    std::string text;
    int length = 0;
    EXPECT_EQ(link.ReceiveAndDecrypt(length, text, 5000), net::kReceiveComplete);
    EXPECT_EQ(text, "welcome");
}

TEST_F(OlmsLinkTest, FailuresSetCodeAndText)
{
    {
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(nullptr));
        COlmsLink link(m_Provider.GetCredential());
        ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000)) << link.GetLastErrorText();
        // One byte more than 16384, the largest plaintext a TLS record may carry.
        const std::string big(16385, 'x');
        EXPECT_FALSE(link.EncryptAndSend(big.data(), static_cast<int>(big.size())));
        EXPECT_EQ(link.GetLastErrorCode(), 3107);
        EXPECT_EQ(link.GetLastErrorText(), "Message too large to Send!.");
    }
    {
        COlmsLink link(m_Provider.GetCredential());
        EXPECT_FALSE(link.Connect("127.0.0.1", ClosedPort(), 5000));
        EXPECT_EQ(link.GetLastErrorCode(), 3006);
        EXPECT_EQ(link.GetLastErrorText(), "Socket Error Trying to Connect [3006]");
        EXPECT_FALSE(link.IsOpen());
    }
    {
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        host.RefuseHandshakes(true);
        ASSERT_TRUE(host.Start(nullptr));
        COlmsLink link(m_Provider.GetCredential());
        EXPECT_FALSE(link.Connect("localhost", host.Port(), 5000));
        // A search that may match only at position 0 is a prefix test; it leaves the status number
        // at the end open.
        EXPECT_EQ(link.GetLastErrorText().rfind("InitializeSecurityContext Failed(2) - Status = ", 0), 0u)
            << link.GetLastErrorText();
        EXPECT_FALSE(link.IsOpen());
        EXPECT_FALSE(link.IsConnected());
    }
    {
        // The text names the socket's own error, not the send's code 3003.
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start([](CScriptedTlsConnection& c) { c.CloseTcp(); }));
        COlmsLink link(m_Provider.GetCredential());
        ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000)) << link.GetLastErrorText();
        bool sent = true;
        // The first sends after the peer's close may still succeed, because the kernel takes the
        // bytes before the reset comes back. Up to 100 tries with pauses of 10 ms give the failure
        // about a second to show.
        for (int i = 0; i < 100 && sent; ++i) {
            sent = link.EncryptAndSend(kRequest.data(), static_cast<int>(kRequest.size()));
            platform::SleepMs(10);
        }
        ASSERT_FALSE(sent);
        EXPECT_EQ(link.GetLastErrorCode(), 3003);
        // Either number can turn up, depending on whether the send meets the connection reset
        // (10054) or a socket already shut for sending (10058).
        EXPECT_TRUE(link.GetSocketError() == 10054 || link.GetSocketError() == 10058) << link.GetSocketError();
        EXPECT_EQ(link.GetLastErrorText(), "Socket Error " + std::to_string(link.GetSocketError()) + " sending to Host");
    }
    {
        CLoopbackListener listener;
        COlmsLink link(m_Provider.GetCredential());
        // Connect blocks in its handshake, so another thread has to accept the connection and
        // close it meanwhile.
        std::thread closer([&] { ::close(listener.Accept()); });
        EXPECT_FALSE(link.Connect("127.0.0.1", listener.Port(), 5000));
        closer.join();
        EXPECT_EQ(link.GetLastErrorText(), "Server disconnected unexpectedly.");
    }
}

} // namespace
