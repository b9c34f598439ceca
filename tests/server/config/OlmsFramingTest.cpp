#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config/COlmsClient.h"
#include "server/config/COlmsReply.h"
#include "server/net/CSspiProvider.h"
#include "support/CScriptedTlsHost.h"
#include "support/CTestHostSetup.h"

namespace {

TEST(OlmsFraming, FrameMessageWritesOneContentLengthHeader)
{
    COlmsClient client(nullptr);
    ASSERT_TRUE(client.FrameMessage("OK"));
    const std::string expected = "Content-Length: 2\r\n\r\nOK";
    EXPECT_EQ(client.SendBuffer(), expected);
    // 17 characters of header line, 4 of line ends and 2 of body.
    EXPECT_EQ(client.SendBuffer().size(), 23u);
    // Too short a body is refused and the last message stays.
    EXPECT_FALSE(client.FrameMessage("x"));
    EXPECT_FALSE(client.SendMessage(""));
    EXPECT_EQ(client.SendBuffer(), expected);
}

TEST(OlmsFraming, ContentLengthHeader)
{
    // The name matches in any letter case, but only from the start of the line. Digits are read up
    // to the first other character, so "12ab" gives 12 and "x9" gives 0. A huge number stops at
    // 65537, one more than the 65536 bytes a message may have.
    const struct {
        std::string line;
        bool header;
        int value;
    } cases[] = {
        {"Content-Length: 5", true, 5},
        {"content-length:  12", true, 12},
        {"CONTENT-LENGTH:\t7", true, 7},
        {"Content-Length:5", true, 5},     // no blank: the first digit is kept
        {"Content-Length:", true, 0},
        {"Content-Length: x9", true, 0},
        {"Content-Length: 12ab", true, 12},
        {"Content-Length: 99999999999999999999", true, 65537},   // bounded past the cap
        {"Content-Type: 5", false, 0},
        {"XContent-Length: 5", false, 0},
        {"Content-Lengt", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsContentLengthHeader(c.line), c.header);
        if (c.header) {
            EXPECT_EQ(ContentLengthValue(c.line), c.value);
        }
    }
}

TEST(OlmsFraming, MessageIsCompleteAtItsDeclaredLength)
{
    // What follows an empty line must have exactly the declared length. In "ab\n\nx" five bytes
    // follow the first empty line and one follows the second, so a declared 3 never matches, while
    // a declared 1 matches at the second.
    const struct {
        std::string text;
        bool complete;
    } cases[] = {
        {"Content-Length: 5\r\n\r\nabcde", true},
        {"Content-Length: 5\r\n\r\nabc", false},
        {"Content-Length: 5\r\n\r\nabcdef", false},   // more than declared never completes
        {"Content-Length:5\n\nabcde", true},
        {"X-Other: 1\r\n\r\n", true},                 // no length: complete at the empty line
        {"X-Other: 1\r\n", false},
        {"Content-Length: 0\r\n\r\n", true},
        {"", false},
        // The walk goes on through the body, so a later empty line can complete it.
        {"Content-Length: 3\r\n\r\nab\n\nx", false},
        {"Content-Length: 1\r\n\r\nab\n\nx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsCompleteOlmsMessage(c.text), c.complete);
    }
}

TEST(OlmsFraming, ReplyParseAndSplit)
{
    // Splitting and parsing differ on purpose here: a text without header lines or without a body
    // still splits, but it does not parse as a reply.
    const struct {
        std::string text;
        bool parsed;
        std::vector<std::string> lines;
        std::string body;
    } cases[] = {
        {"Content-Length: 4\r\nX: y\r\n\r\nab\r\nc", true, {"Content-Length: 4", "X: y"}, "ab\r\nc"},
        {"\r\nbody", false, {}, "body"},
        {"Content-Length: 0\r\n\r\n", false, {"Content-Length: 0"}, ""},
        {"only a line", false, {"only a line"}, ""},
        {"A\r\n\r\n\r\n", true, {"A"}, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Old contents show that the split replaces both outputs, even when it finds no header or
        // body.
        std::vector<std::string> lines{"stale"};
        std::string body = "stale";
        EXPECT_EQ(SplitHeadersAndBody(c.text, lines, body), c.lines.size());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(body, c.body);
        COlmsReply reply;
        EXPECT_EQ(reply.Parse(c.text), c.parsed);
        EXPECT_EQ(reply.GetStatus(), c.parsed ? 200 : 0);
        EXPECT_EQ(reply.GetBody(), c.parsed ? c.body : "");
    }
    // A failed Parse leaves the earlier reply in place, so a reused object can still show old data
    // until Reset.
    COlmsReply reply;
    ASSERT_TRUE(reply.Parse("A\n\nkept"));
    EXPECT_FALSE(reply.Parse("\n\nnew"));
    EXPECT_EQ(reply.GetBody(), "kept");
    reply.Reset();
    EXPECT_EQ(reply.GetStatus(), 0);
}

TEST(OlmsFraming, UrlEncodeAndKeyValueItems)
{
    EXPECT_EQ(UrlEncode(std::string("aZ09 &\xE9\x1C\r\n", 10)), "aZ09+%26%e9%1c%0d%0a");

    CStringMap map{{"stale", "x"}};
    // The literals are cut after each \x1C because a hex escape takes in every hex digit that
    // follows; an A, B or C would otherwise become part of it.
    ASSERT_TRUE(SplitKeyValueItems("A=1\x1C" "B=x=y\x1C" "noequals\x1C" "A=2\x1C" "C=", map));
    // An item splits at its first '=', the later of two equal keys wins, an item without '=' is
    // dropped, and an empty value is kept.
    EXPECT_EQ(map, (CStringMap{{"A", "2"}, {"B", "x=y"}, {"C", ""}}));
}

// The receive of one framed message over a real TLS connection.
class OlmsReceiveTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Setup.Ready()); }

    CTestHostSetup m_Setup;
};

// Wraps an answer so that it is sent only after the client's request has been read; if none comes
// within 5 s, nothing is sent.
CScriptedTlsHost::Script Answer(std::function<void(CScriptedTlsConnection&)> answer)
{
    return [answer](CScriptedTlsConnection& c) {
        if (c.ReadRequest(5000, false))
            answer(c);
    };
}

TEST_F(OlmsReceiveTest, ReceiveMessageOutcomes)
{
    // 17 + 4 + 5 = 26 bytes, the result expected for each complete receive.
    const std::string message = "Content-Length: 5\r\n\r\nhello";
    const struct {
        const char* name;
        CScriptedTlsHost::Script script;
        int result;
        std::string buffer;
    } cases[] = {
        {"one record", Answer([&](CScriptedTlsConnection& c) { c.Send(message); }), 26, message},
        {"split over writes", Answer([&](CScriptedTlsConnection& c) {
             // The cuts fall inside the header name and right after the header's line end, so the
             // last piece begins with the empty line.
             c.Send(message.substr(0, 7));
             c.Pause(50);
             c.Send(message.substr(7, 12));
             c.Pause(50);
             c.Send(message.substr(19));
         }),
         26, message},
        {"the last bytes with the close", Answer([&](CScriptedTlsConnection& c) {
             // The first 20 bytes end between the CR and the LF of the empty line.
             c.Write(message.substr(0, 20));
             c.Write(message.substr(20));
             c.QueueCloseNotify();
             c.Flush();
         }),
         26, message},
        {"the close alone", Answer([](CScriptedTlsConnection& c) {
             c.QueueCloseNotify();
             c.Flush();
         }),
         0, ""},
        {"nothing in time", CScriptedTlsHost::NeverReply(), 0, ""},
        // More than declared never completes: nothing usable came in time.
        {"longer than declared", Answer([](CScriptedTlsConnection& c) { c.Send("Content-Length: 2\r\n\r\nabc"); }), 0,
         "Content-Length: 2\r\n\r\nabc"},
        {"larger than a message may be", Answer([](CScriptedTlsConnection& c) {
             // Four blocks make 80000 bytes of body, enough to pass the 65536 limit whatever
             // length was declared.
             const std::string big = std::string(20000, 'x');
             c.Send("Content-Length: 70000\r\n\r\n");
             for (int i = 0; i < 4; ++i)
                 c.Send(big);
         }),
         -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(host.Start(c.script));
        COlmsClient client(g_SspiProvider.GetCredential());
        // Short enough that the rows which never complete end quickly, yet well above the two 50
        // ms pauses of the split row.
        client.SetReceiveBudgetMs(400);
        ASSERT_TRUE(client.Connect("localhost", host.Port(), 5000)) << client.GetLastErrorText();
        ASSERT_TRUE(client.SendMessage("ping"));
        EXPECT_EQ(client.ReceiveMessage(), c.result);
        // A result of 0 still leaves the bytes that did arrive in the buffer; only -1 is checked
        // by its error text.
        if (c.result >= 0)
            EXPECT_EQ(client.ReceiveBuffer(), c.buffer);
        else
            EXPECT_EQ(client.GetLastErrorText(), "Message from server exceeds 65536 bytes.");
        client.Disconnect();
        // The host must be done with the connection before its record of the request is read.
        ASSERT_TRUE(host.WaitForFinished(1, 5000));
        EXPECT_EQ(host.Received(0), "Content-Length: 4\r\n\r\nping");
    }
}

} // namespace
