#include <gtest/gtest.h>

#include <string>
#include <openssl/ssl.h>
#include <thread>

#include "NetTestSupport.h"
#include "TlsTestFixture.h"
#include "platform/Clock.h"
#include "server/net/CHostReplyFrame.h"
#include "server/net/CRezarLink.h"

namespace {

// The control characters are separate strings because a hex escape takes in every hex digit after
// it: "\x02" written together with "00" would be read as one escape.
const std::string kStx = "\x02";
const std::string kEtx = "\x03";
const std::string kFs = "\x1c";
const std::string kRequest = kStx + "RZ" + kFs + "1001" + kFs + "4000" + kEtx;
// 20 bytes: the start and end characters, two separators and fields of 2, 8 and 6 characters.
// Tests that cut the reply short count against this.
const std::string kReply = kStx + "00" + kFs + "APPROVED" + kFs + "123456" + kEtx;
// Has neither kStx nor kEtx, yet must be taken as a finished reply without waiting for more.
const std::string kCancel = "\x18\x18";

class RezarLinkTest : public TlsLinkFixture {
protected:
    // Connect, handshake and sizes, as the exchange runs them.
    bool Open(CRezarLink& link, const CScriptedTlsHost& host, const std::string& name = "localhost")
    {
        // The chain stops at the first step that fails, so no step runs on a link that is not
        // ready for it and the error text still belongs to the failed step.
        return link.Connect(name, host.Port(), 5000) && link.StartHandshake() && link.SetContextSizes();
    }

    // Starts the host with the script, opens the link and sends the request.
    ::testing::AssertionResult SendRequest(CScriptedTlsHost& host, CRezarLink& link, CScriptedTlsHost::Script script)
    {
        // Reports through an AssertionResult so that ASSERT_TRUE in the calling test ends that
        // test; a fatal assertion cannot be used in a helper that returns a value.
        if (!host.Start(std::move(script)))
            return ::testing::AssertionFailure() << "host did not start";
        if (!Open(link, host) || !link.Send(kRequest))
            return ::testing::AssertionFailure() << link.GetLastErrorText();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(RezarLinkTest, ReceiveAndDecryptOutcomes)
{
    // The result turns on whether any text was decrypted. A frame that is cut off or times out
    // still gives 0 with the part that came, and just the error text tells why it is short; the
    // codes other than 0 go with an empty reply.
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        int timeoutMs;
        int result;
        std::string reply;
        std::string text;
    } cases[] = {
        {"reply", CScriptedTlsHost::Reply(kReply), 5000, 0, kReply, ""},
        {"cancel", CScriptedTlsHost::CancelReply(), 5000, 0, kCancel, ""},
        {"reply over records and reads", CScriptedTlsHost::ReplySplit({kStx + "00" + kFs, "APPROVED", kFs + "123456" + kEtx}, 100),
         5000, 0, kReply, ""},
        {"records in one read", CScriptedTlsHost::ReplyRecordsTogether({kStx + "00", kFs + "APPROVED" + kFs + "123456" + kEtx}),
         5000, 0, kReply, ""},
        {"reply with the close", CScriptedTlsHost::ReplyAndClose(kReply), 5000, 0, kReply, ""},
        {"frame cut off by the close", CScriptedTlsHost::ReplyAndClose(kStx + "00" + kFs), 60000, 0, kStx + "00" + kFs,
         "Rezar Signaled End of Session."},
        {"frame cut off by the TCP close",
         [](CScriptedTlsConnection& c) {
             // The three bytes travel in a complete record before the TCP close, so they can be
             // decrypted and the result is 0. When the close falls inside a record, nothing can be
             // decrypted and the result is 2.
             if (c.ReadRequest())
                 c.Send(kStx + "00");
             c.CloseTcp();
         },
         60000, 0, kStx + "00", "Rezar unexpectedly disconnected.(ReceiveAndDecrypt)"},
        {"frame never finished", CScriptedTlsHost::Reply(kStx + "00" + kFs), 300, 0, kStx + "00" + kFs,
         "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)"},
        {"no answer", CScriptedTlsHost::NeverReply(), 300, 3, "",
         "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)"},
        {"close before any byte", CScriptedTlsHost::CloseWithoutReply(), 60000, 3, "",
         "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)"},
        {"broken off inside a record", CScriptedTlsHost::CloseMidReply(kReply, 8), 60000, 2, "",
         "Rezar unexpectedly disconnected.(ReceiveAndDecrypt)"},
        {"close-notify instead of a reply", CScriptedTlsHost::CloseNotifyInsteadOfReply(), 5000, 4, "",
         "Rezar Signaled End of Session."},
        {"not TLS", CScriptedTlsHost::SendGarbage("HTTP/1.1 400 Bad Request\r\n\r\n"), 5000, 6, "",
         "Error 0x80090330 returned by DecryptMessage."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        CRezarLink link(m_Provider.GetCredential(), true);
        ASSERT_TRUE(SendRequest(host, link, c.script));
        // Starts at -1 so that a receive that brings nothing must be seen to set the length to 0.
        int length = -1;
        const uint64_t start = platform::TickCount();
        EXPECT_EQ(link.ReceiveAndDecrypt(length, c.timeoutMs), c.result);
        // The cases with a 60000 ms time-out prove that the close itself ends the wait. A close
        // before any byte reports result 3 and the time-out text, so this clock check is what
        // tells it from a real time-out.
        EXPECT_LT(platform::TickCount() - start, 30000u);
        EXPECT_TRUE(link.GetReply() == c.reply);
        EXPECT_EQ(length, static_cast<int>(c.reply.size()));
        // An empty text means the error text is not checked, not that it must be empty.
        if (!c.text.empty()) {
            EXPECT_EQ(link.GetLastErrorText(), c.text);
        }
        EXPECT_TRUE(host.Received(0) == kRequest);
        // The result of Disconnect is not checked, since in several cases the peer has already
        // gone.
        link.Disconnect();
        link.CloseConnection();
    }
}

TEST_F(RezarLinkTest, ReceiveResponseSetsFrameState)
{
    // ReceiveResponse turns the receive result into a frame state. An unfinished frame at the
    // time-out is kTimeout, but "00" without a start character is kPartial. A time-out or an end
    // of session still returns true; the broken connection returns false and leaves the frame at
    // kWaiting.
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        bool returned;
        int state;
    } cases[] = {
        {"complete", CScriptedTlsHost::Reply(kReply), true, CHostReplyFrame::kComplete},
        {"cancel", CScriptedTlsHost::CancelReply(), true, CHostReplyFrame::kCancel},
        // A reply still coming when the time runs out is a time-out, however much came.
        {"partial at the time-out", CScriptedTlsHost::Reply(kStx + "00"), true, CHostReplyFrame::kTimeout},
        {"no Rezar message", CScriptedTlsHost::Reply("00"), true, CHostReplyFrame::kPartial},
        {"time-out", CScriptedTlsHost::NeverReply(), true, CHostReplyFrame::kTimeout},
        {"end of session", CScriptedTlsHost::CloseNotifyInsteadOfReply(), true, CHostReplyFrame::kEndOfSession},
        {"broken", CScriptedTlsHost::CloseMidReply(kReply, 8), false, CHostReplyFrame::kWaiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        CRezarLink link(m_Provider.GetCredential(), true);
        ASSERT_TRUE(SendRequest(host, link, c.script));
        // A fresh frame for each case, so the state checked below comes from this one call.
        CHostReplyFrame frame;
        EXPECT_EQ(link.ReceiveResponse(frame, 300), c.returned);
        EXPECT_EQ(frame.m_State, c.state);
        link.CloseConnection();
    }
}

TEST_F(RezarLinkTest, RenegotiationAskedByTheHost)
{
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        int result;
        std::string reply;
    } cases[] = {
        {"completed, then the reply",
         [](CScriptedTlsConnection& c) {
             // The reply is sent only once the renegotiation has gone through, so receiving it
             // shows that ReceiveAndDecrypt handled the new handshake in the middle of its wait
             // and then went on reading.
             if (c.ReadRequest() && c.Renegotiate(true))
                 c.Send(kReply);
         },
         0, kReply},
        {"broken off by garbage",
         [](CScriptedTlsConnection& c) {
             if (!c.ReadRequest() || !c.Renegotiate(false))
                 return;
             // Gives the link time to take up the renegotiation before the garbage arrives, so the
             // failure falls within that handshake and gives result 5, not the 6 of an
             // undecryptable message.
             c.Pause(100);
             c.SendRaw(std::string(64, '\x16'));
         },
         5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        // Renegotiation was removed in TLS 1.3, so the host must be held to 1.2 for either script
        // to work.
        host.SetMaxProtocol(TLS1_2_VERSION);
        CRezarLink link(m_Provider.GetCredential(), true);
        ASSERT_TRUE(SendRequest(host, link, c.script));
        int length = 0;
        EXPECT_EQ(link.ReceiveAndDecrypt(length, 5000), c.result) << link.GetLastErrorText();
        EXPECT_TRUE(link.GetReply() == c.reply);
        if (c.result == 5) {
            EXPECT_EQ(link.GetLastErrorText(), "Error occured during Renegotiate attempt requested by Rezar.");
        }
        link.CloseConnection();
    }
}

TEST_F(RezarLinkTest, NoSocketIsResultOne)
{
    // Connect is never called on this link, so there is no socket to wait on. Result 1 comes with
    // the length reset from -1 to 0, and Send must fail as well.
    CRezarLink link(m_Provider.GetCredential(), true);
    int length = -1;
    EXPECT_EQ(link.ReceiveAndDecrypt(length, 100), 1);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(link.Send(kRequest));
}

TEST_F(RezarLinkTest, ShutdownEventEndsReplyWait)
{
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        int result;
    } cases[] = {
        {"nothing received", CScriptedTlsHost::NeverReply(), 3},
        {"part of a record received",
         [](CScriptedTlsConnection& c) {
             if (!c.ReadRequest())
                 return;
             c.Write(kReply);
             c.FlushPart(8);
             c.WaitForPeerClose(60000);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Event cancel{true, false};
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        CRezarLink link(m_Provider.GetCredential(), true, &cancel);
        ASSERT_TRUE(SendRequest(host, link, c.script));
        std::thread setter([&cancel] {
            platform::SleepMs(150);
            cancel.Set();
        });
        int length = 0;
        const uint64_t start = platform::TickCount();
        EXPECT_EQ(link.ReceiveAndDecrypt(length, 60000), c.result);
        setter.join();
        EXPECT_LT(platform::TickCount() - start, 30000u);
        link.CloseConnection();
    }
}

TEST_F(RezarLinkTest, ConnectAndHandshakeFailures)
{
    {
        CRezarLink link(m_Provider.GetCredential(), true);
        EXPECT_FALSE(link.Connect("localhost", ClosedPort(), 5000));
        EXPECT_EQ(link.GetLastErrorText(), "Socket Connect to Rezar Failed.");
    }
    {
        CRezarLink link(m_Provider.GetCredential(), true);
        EXPECT_FALSE(link.Connect("", 443, 5000));
        // The two spaces are right: the empty host name stands between them.
        EXPECT_EQ(link.GetLastErrorText(), "DNS Lookup of  Failed!");
    }
    {
        // A lookup that fails for want of a descriptor is not the name's fault.
        CRezarLink link(m_Provider.GetCredential(), true);
        CDescriptorsTaken taken;
        const bool connected = link.Connect("localhost", ClosedPort(), 5000);
        // Descriptors are given back before the checks, so that the checks and whatever they print
        // do not run short of them.
        taken.Restore();
        EXPECT_FALSE(connected);
        EXPECT_EQ(link.GetLastErrorText(), "Socket Creation to Rezar Failed.");
    }
    {
        CLoopbackListener listener(0);
        // With the backlog full the attempt gets no answer and runs into the 300 ms time-out. The
        // text is the same as for a refused connection.
        listener.FillBacklog();
        CRezarLink link(m_Provider.GetCredential(), true);
        EXPECT_FALSE(link.Connect("127.0.0.1", listener.Port(), 300));
        EXPECT_EQ(link.GetLastErrorText(), "Socket Connect to Rezar Failed.");
    }
    {
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        host.RefuseHandshakes(true);
        ASSERT_TRUE(host.Start(nullptr));
        CRezarLink link(m_Provider.GetCredential(), true);
        // The TCP connection must succeed even though the host refuses handshakes; the failure
        // belongs to StartHandshake, which is a step of its own on this link.
        ASSERT_TRUE(link.Connect("localhost", host.Port(), 5000));
        EXPECT_FALSE(link.StartHandshake());
        EXPECT_EQ(link.GetLastErrorText().rfind("InitializeSecurityContext Failed(2) - Status = ", 0), 0u)
            << link.GetLastErrorText();
    }
    {
        // A peer that takes the connection and closes it without a word.
        CLoopbackListener listener;
        CRezarLink link(m_Provider.GetCredential(), true);
        // Needs no second thread, because the kernel completes the connection before it is
        // accepted. The peer is then closed before the handshake starts.
        ASSERT_TRUE(link.Connect("127.0.0.1", listener.Port(), 5000));
        ::close(listener.Accept());
        EXPECT_FALSE(link.StartHandshake());
        EXPECT_EQ(link.GetLastErrorText(), "Rezar disconnected unexpectedly.");
    }
}

TEST_F(RezarLinkTest, OversizedMessageIsRefusedBeforeSending)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start([](CScriptedTlsConnection& c) { c.ReadRequest(5000, false); }));
    CRezarLink link(m_Provider.GetCredential(), true);
    ASSERT_TRUE(Open(link, host)) << link.GetLastErrorText();
    // 16384 bytes is the most one TLS record may carry. One byte more is refused, and the link
    // must stay usable for the full-sized message that follows.
    EXPECT_FALSE(link.Send(std::string(16385, 'A')));
    EXPECT_EQ(link.GetLastErrorText(), "Message too large to Send!.");
    EXPECT_TRUE(link.Send(std::string(16384, 'B')));
    link.Disconnect();
    link.CloseConnection();
    ASSERT_TRUE(host.WaitForFinished(1, 5000));
    // The host must hold the B message alone, which shows that no part of the refused A message
    // was sent.
    EXPECT_TRUE(host.Received(0) == std::string(16384, 'B')) << host.Received(0).size();
}

TEST_F(RezarLinkTest, DisconnectSendsCloseNotifyAndSessionsResume)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kReply)));
    for (int i = 0; i < 2; ++i) {
        // Each round has its own link, so the session can carry over only through what the two
        // share, such as the provider's credential.
        CRezarLink link(m_Provider.GetCredential(), true);
        ASSERT_TRUE(Open(link, host)) << link.GetLastErrorText();
        ASSERT_TRUE(link.VerifyServerCertificate()) << link.GetLastErrorText();
        ASSERT_TRUE(link.Send(kRequest));
        int length = 0;
        // Under TLS 1.3 session tickets arrive after the handshake, so it is while receiving that
        // the client can pick them up for the next round.
        ASSERT_EQ(link.ReceiveAndDecrypt(length, 5000), 0);
        EXPECT_TRUE(link.Disconnect());
        link.CloseConnection();
    }
    ASSERT_TRUE(host.WaitForFinished(2, 5000));
    EXPECT_TRUE(host.PeerSentCloseNotify(0));
    // The index is that of the connection. The first has no earlier session to resume; the second
    // must resume the one the first left.
    EXPECT_FALSE(host.Resumed(0));
    EXPECT_TRUE(host.Resumed(1));
}

// A handshake retires the ticket it resumed with; an exchange that starts while another
// is still under way must still find one of its own.
TEST_F(RezarLinkTest, OverlappingExchangesEachResume)
{
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::Reply(kReply)));
    auto finish = [](CRezarLink& link) {
        int length = 0;
        EXPECT_EQ(link.ReceiveAndDecrypt(length, 5000), 0);
        EXPECT_TRUE(link.Disconnect());
        link.CloseConnection();
    };
    CRezarLink first(m_Provider.GetCredential(), true);
    ASSERT_TRUE(Open(first, host) && first.Send(kRequest)) << first.GetLastErrorText();
    // The first exchange runs to its end before the others open, so that its session can serve
    // them.
    finish(first);

    CRezarLink second(m_Provider.GetCredential(), true);
    ASSERT_TRUE(Open(second, host) && second.Send(kRequest)) << second.GetLastErrorText();
    // Opened before the second link has received anything, so it cannot count on a ticket from
    // that connection. The first exchange must have left enough for both.
    CRezarLink third(m_Provider.GetCredential(), true);
    ASSERT_TRUE(Open(third, host) && third.Send(kRequest)) << third.GetLastErrorText();
    finish(second);
    finish(third);
    ASSERT_TRUE(host.WaitForFinished(3, 5000));
    EXPECT_FALSE(host.Resumed(0));
    EXPECT_TRUE(host.Resumed(1));
    EXPECT_TRUE(host.Resumed(2));
}

} // namespace
