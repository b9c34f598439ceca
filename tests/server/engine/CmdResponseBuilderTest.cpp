/*
 * Fixes the exact bytes of the replies and the texts that go with status codes. A builder turns a
 * numeric code, a status letter, a text and trace data into an XML document, or into the inner
 * fragment alone, and the tests compare the result with text written by hand. The status code
 * tests cover the two lookups: one reports whether a code has a text, the other always yields a
 * text and may change the code while doing so. Wording, spacing and line ends all count, since the
 * comparisons are exact.
 */
#include "server/engine/CCmdResponseBuilder.h"
#include "server/engine/StatusCodes.h"
#include "XmlCheck.h"

#include <gtest/gtest.h>

namespace {

// The documents below are written out by hand from the reply templates.
std::string Document(const std::string& origin, const std::string& code, const std::string& status,
                     const std::string& text, const std::string& trace)
{
    // The arguments are pasted in as given, with no XML escaping. That suits the cases here, whose
    // texts contain neither an ampersand nor an angle bracket.
    return "<?xml version=\"1.0\"?>\r\n"
           "<RStream>\r\n"
           "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>" + origin + "</ResponseOrigin>\r\n"
           "\t\t<KVTXReturnCode>" + code + "</KVTXReturnCode>\r\n"
           "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
           "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
           "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n"
           "</RStream>\r\n";
}

TEST(CmdResponseBuilder, RefusalDocumentByteForByte)
{
    CCmdResponseBuilder builder;
    std::string doc = builder.BuildDocument(4011, "E", "Error occured while decrypting request.", "LANE01");
    // Written out in full instead of through Document, so this check does not lean on that helper.
    // It shows the code filled up to six digits, 4011 becoming 004011, and the letter E becoming
    // the word Error.
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
              "\t\t<KVTXReturnCode>004011</KVTXReturnCode>\r\n"
              "\t\t<CmdStatus>Error</CmdStatus>\r\n"
              "\t\t<TextResponse>Error occured while decrypting request.</TextResponse>\r\n"
              "\t\t<UserTraceData>LANE01</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n</RStream>\r\n");
    EXPECT_TRUE(IsWellFormedXml(doc));
}

TEST(CmdResponseBuilder, AcknowledgementAndLoginDocuments)
{
    struct Case {
        int code;
        const char* letter;
        std::string text;
        const char* trace;
        const char* wantCode;
        const char* wantStatus;
    };
    // The literal is split after its control bytes because a hex escape swallows all hex digits
    // that follow it. Written in one piece, \x11 and 0602 would be read as a single escape too
    // large for a char.
    const std::string greeting = "CONNECTED to KVT_IP! -- Password ?\x11"
                                 "0602\x12\x1E"
                                 "00112233445566778899AABBCCDDEEFF\x1F";
    const Case cases[] = {
        {0, "S", "Queued:045:000", "H1", "000000", "Success"},
        {0, "S", greeting, "", "000000", "Success"},
        {2000, "S", "Login Verified.\x1E" "0A0B\x1F", "", "002000", "Success"},
        {2002, "E", "Login Failed! -- Disconnecting.", "", "002002", "Error"},
        {2003, "E", "System going off line - please try again later...", "", "002003", "Error"},
        {2004, "E", "****Disconnecting****", "", "002004", "Error"},
        {2006, "E", "REFUSED - Max Connections (Failed)", "", "002006", "Error"},
        {2007, "E", "Invalid Request.", "H2", "002007", "Error"},
        {2009, "E", "Password Failed!(Client/Server) -- Disconnecting.", "", "002009", "Error"},
        {2010, "E", "Password Failed!(Challenge/Response) -- Disconnecting.", "", "002010", "Error"},
        {2020, "E", "Requires KVTClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.", "",
         "002020", "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A new builder for each case keeps the fields of one reply from reaching the next.
        CCmdResponseBuilder builder;
        std::string doc = builder.BuildDocument(c.code, c.letter, c.text, c.trace);
        EXPECT_EQ(doc, Document("Server", c.wantCode, c.wantStatus, c.text, c.trace));
        // Control bytes of the greeting and the login answer are not legal XML 1.0
        // characters, so only the documents without them are checked by the parser.
        if (c.text.find_first_of("\x11\x12\x1E\x1F") == std::string::npos) {
            EXPECT_TRUE(IsWellFormedXml(doc));
        }
    }
}

TEST(CmdResponseBuilder, StatusLetters)
{
    // The match is on the whole string and on its case. A, D and S have words of their own; an
    // unknown letter, an empty string, a lower-case a and the two-letter AD all end up as Error.
    const std::pair<const char*, const char*> cases[] = {
        {"A", "Approved"}, {"D", "Declined"}, {"S", "Success"}, {"E", "Error"},
        {"X", "Error"},    {"", "Error"},     {"a", "Error"},   {"AD", "Error"},
    };
    for (const auto& [letter, word] : cases)
        EXPECT_EQ(CCmdResponseBuilder::CmdStatusOfLetter(letter), word) << letter;
}

TEST(CmdResponseBuilder, FragmentKeepsTheOriginTheCallerSet)
{
    CCmdResponseBuilder builder;
    builder.m_ResponseOrigin = "Processor";
    // The fragment has neither the XML declaration nor the RStream element around it, and its
    // origin is the one set on the builder beforehand. The empty text is written as an empty
    // element; the default "Unknown Error" does not take its place.
    EXPECT_EQ(builder.BuildFragment(0, "D", "", "T"),
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
              "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
              "\t\t<CmdStatus>Declined</CmdStatus>\r\n"
              "\t\t<TextResponse></TextResponse>\r\n"
              "\t\t<UserTraceData>T</UserTraceData>\r\n"
              "\t</CmdResponse>\r\n");
}

TEST(CmdResponseBuilder, DefaultsCopiesAndSetCodeAndText)
{
    CCmdResponseBuilder builder;
    // A builder that was never given a result reads as a failure, not as a success: code 999999
    // with status Error.
    EXPECT_EQ(builder.m_ResponseOrigin, "Server");
    EXPECT_EQ(builder.m_ReturnCode, "999999");
    EXPECT_EQ(builder.m_CmdStatus, "Error");
    EXPECT_EQ(builder.m_TextResponse, "Unknown Error");
    EXPECT_EQ(builder.m_UserTraceData, "");

    // An empty text sets the code but leaves the text alone, so "Unknown Error" stays. This
    // differs from BuildFragment, where an empty text is written as such.
    builder.SetCodeAndText(42, "");
    EXPECT_EQ(builder.m_ReturnCode, "000042");
    EXPECT_EQ(builder.m_TextResponse, "Unknown Error");
    builder.SetCodeAndText(-7, "Other");
    EXPECT_EQ(builder.m_TextResponse, "Other");

    // The builder now holds values other than the defaults, so a copy that missed the code or the
    // text would show it.
    CCmdResponseBuilder copy(builder);
    CCmdResponseBuilder assigned;
    assigned = builder;
    for (const CCmdResponseBuilder* b : {&copy, &assigned}) {
        EXPECT_EQ(b->m_ReturnCode, builder.m_ReturnCode);
        EXPECT_EQ(b->m_TextResponse, "Other");
    }
}

TEST(StatusCodes, TextsStandAsLanesKnowThem)
{
    // The texts are compared to the byte, so the space at the end of the 1004 text is part of what
    // is expected.
    const std::pair<int, const char*> cases[] = {
        {100, "Card Type Not Accepted"},
        {1004, "Insufficient Fields "},
        {1007, "Timeout on Response"},
        {4002, "Unable to parse response from REZAR(Tran Type not distinguishable)."},
        {4011, "Error occured while decrypting request."},
        {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Corvanta!"},
        {4027, "Corvanta is Being Requested to ShutDown Restart Ravelor!"},
        {100218, "Routing #"},
        {100225, "Driver's License"},
        {100233, "Sequence Number"},
        {100238, "PromoID(x)"},
    };
    for (const auto& [code, text] : cases) {
        std::string got;
        EXPECT_TRUE(LookupStatusText(code, got)) << code;
        EXPECT_EQ(got, text) << code;
    }
    // These codes have no text of their own. 100200 and 100239 lie just outside the field codes
    // tested above, and 100217 is a gap between them, so the lookup cannot simply accept a range.
    for (int code : {0, 1000, 2000, 2006, 4009, 4026, 8888, 100200, 100217, 100227, 100229,
                     100239, -1}) {
        // The stale content shows that a failed lookup empties the output, so a caller cannot send
        // the text of an earlier code by mistake.
        std::string got = "stale";
        EXPECT_FALSE(LookupStatusText(code, got)) << code;
        EXPECT_EQ(got, "");
    }
}

TEST(StatusCodes, ErrorReplyText)
{
    struct Case {
        int status;
        const char* exchangeError;
        int wantStatus;
        const char* wantText;
    };
    // For 4003 an exchange error, when there is one, replaces the standard text. Field codes get
    // "Invalid Field - " before their name, so 100204 gives "Invalid Field - Account Number". A
    // code with no entry is turned into 8888 with its own text, as 100217 and 2006 show.
    const Case cases[] = {
        {100204, "", 100204, "Invalid Field - Account Number"},
        {100201, "", 100201, "Invalid Field - Transaction Type"},
        {100238, "", 100238, "Invalid Field - PromoID(x)"},
        {4019, "", 4019, "TStream Type Missing."},
        {4003, "", 4003, "Exchange with Rezar failed."},
        {4003, "Connect to host failed", 4003, "Connect to host failed"},
        {100200, "", 8888, "Error to be defined."},
        {100239, "", 8888, "Error to be defined."},
        {100217, "", 8888, "Error to be defined."},
        {2006, "", 8888, "Error to be defined."},
        {8888, "", 8888, "Error to be defined."},
    };
    for (const Case& c : cases) {
        // The function takes the status by reference and may rewrite it, so it works on a copy and
        // the case keeps the original for the messages.
        int status = c.status;
        EXPECT_EQ(ErrorReplyText(status, c.exchangeError), c.wantText) << c.status;
        EXPECT_EQ(status, c.wantStatus) << c.status;
    }
}

} // namespace
