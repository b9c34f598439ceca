/*
 * Follows a request from its envelope to a checked record. SetRequest splits off the header, reads
 * the flag, cuts out the key blob, decrypts the payload and has the plaintext parsed; the tests
 * stop it at each stage and compare mode, status, header and remaining text. Requests that must
 * decrypt are built with the shared engine setup, while the parsing rules are also tested on
 * plaintext through ParsedRecord. A refusal leaves the record in error mode with a status naming
 * the cause, and the transaction code stays 0.
 */
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "EngineTestData.h"

#include <gtest/gtest.h>

namespace {

using R = CTransactionRecord;

// Returns the plaintext without the items of one key, which lets a test break a valid sale in a
// single place.
std::string WithoutItem(const std::string& plaintext, const std::string& key)
{
    std::string out;
    size_t start = 0;
    // The bound includes the size so that an empty item after a final separator is still visited.
    // The last item sets start to size + 1, which ends the loop.
    while (start <= plaintext.size()) {
        size_t end = plaintext.find('\x1C', start);
        if (end == std::string::npos)
            end = plaintext.size();
        const std::string item = plaintext.substr(start, end - start);
        // The equals sign is part of the comparison, so a key that merely begins with the same
        // letters is not removed.
        if (item.compare(0, key.size() + 1, key + "=") != 0) {
            if (!out.empty())
                out += '\x1C';
            out += item;
        }
        start = end + 1;
    }
    return out;
}

TEST(Envelope, MalformedEnvelopesAreRefusedWithTheirCode)
{
    // A real key blob is used where the layout is what is wrong, so those cases do not fail merely
    // because the blob is unreadable.
    const std::string blob = EngineSetup().KeyBlobHex();
    const std::string payload = "00112233";
    struct Case {
        const char* name;
        std::string request;
        int mode;
        int status;
        std::string header;
        // The request text afterwards, when the key blob was cut out of it.
        std::string withoutBlob = {};
    };
    // The character after the first FS decides the outcome: 0 gives 4005, 1 gives 4006, E gives
    // 4004, A is a cancel, and 2 goes on to decryption, whose failures all end in 4011. Other
    // flags, a lower-case a among them, give 4010. The header is the text before that FS, but
    // without an STX somewhere behind it the whole text counts as header. A blob inside the header
    // stays in m_Header although it is cut from the request text, so the header must be taken
    // first.
    const Case cases[] = {
        {"empty", "", R::ModeErrorReply, 4010, ""},
        {"no FS", "HDR only", R::ModeErrorReply, 4010, "HDR only"},
        {"FS but no STX", "HDR" FS "2" "00", R::ModeErrorReply, 4010, "HDR" FS "2" "00"},
        {"flag is the last character", STX "H" FS "2", R::ModeErrorReply, 4010, STX "H"},
        {"clear text", "H" FS "0" "00" STX "TStream=Transaction", R::ModeErrorReply, 4005, "H"},
        {"old client", "H" FS "1" "00" STX, R::ModeErrorReply, 4006, "H"},
        {"weak encryption", "H" FS "E" "00" STX, R::ModeErrorReply, 4004, "H"},
        {"unknown flag", "H" FS "X" "00" STX, R::ModeErrorReply, 4010, "H"},
        {"lower-case cancel flag", "H" FS "a" "00" STX, R::ModeErrorReply, 4010, "H"},
        {"no key blob", "H" FS "2" "00" STX + payload, R::ModeErrorReply, 4011, "H"},
        {"blob never closed", "H" FS "2" "00" STX "\x11" + blob + payload, R::ModeErrorReply, 4011, "H"},
        {"empty blob", "H" FS "2" "00" STX "\x11\x12" + payload, R::ModeErrorReply, 4011, "H",
         "H" FS "2" "00" STX + payload},
        {"odd blob", "H" FS "2" "00" STX "\x11" "ABC" "\x12" + payload, R::ModeErrorReply, 4011, "H",
         "H" FS "2" "00" STX + payload},
        {"blob that does not import", "H" FS "2" "00" STX "\x11" "0011" "\x12" + payload, R::ModeErrorReply,
         4011, "H", "H" FS "2" "00" STX + payload},
        {"blob before the STX", "H" FS "2" "\x11" + blob + "\x12" "00" STX + payload, R::ModeErrorReply, 4011,
         "H", "H" FS "2" "00" STX + payload},
        {"blob in the header", "H\x11" + blob + "\x12" FS "2" "00" STX + payload, R::ModeErrorReply, 4011,
         "H\x11" + blob + "\x12", "H" FS "2" "00" STX + payload},
        {"no payload", "H" FS "2" "00" STX "\x11" + blob + "\x12", R::ModeErrorReply, 4011, "H",
         "H" FS "2" "00" STX},
        {"odd payload", "H" FS "2" "00" STX "\x11" + blob + "\x12" "ABC", R::ModeErrorReply, 4011, "H",
         "H" FS "2" "00" STX "ABC"},
        {"cancel", "H" FS "A" "00" STX, R::ModeCancelRequest, 4010, "H"},
        {"cancel without filler", "H" FS "A" STX, R::ModeCancelRequest, 4010, "H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R record;
        record.SetRequest(c.request);
        EXPECT_EQ(record.m_Mode, c.mode);
        EXPECT_EQ(record.m_Status, c.status);
        EXPECT_EQ(record.m_Header, c.header);
        EXPECT_EQ(record.m_TranCode, 0);
        // A request that did not decrypt keeps the text it came with, less its key blob.
        EXPECT_EQ(record.GetRequestText(), c.withoutBlob.empty() ? c.request : c.withoutBlob);
    }
}

TEST(Envelope, OddBlobNeverReachesTheKeyStore)
{
    R record;
    record.m_KeyBlob = "ABC";
    std::string plaintext = "untouched";
    // Three hex digits do not make whole bytes, so the call fails and leaves the caller's
    // plaintext as it was. The empty blob below is refused as well.
    EXPECT_FALSE(record.DecryptPayload("0011", plaintext));
    EXPECT_EQ(plaintext, "untouched");
    record.m_KeyBlob = "";
    EXPECT_FALSE(record.DecryptPayload("0011", plaintext));
}

TEST(Envelope, ExtractKeyBlobCutsTheFirstBlob)
{
    struct Case {
        std::string text;
        bool ok;
        std::string blob;
        std::string rest;
    };
    // The end mark counts only behind a start mark, so the leading \x12 in the third case is
    // passed over, CD is taken and the second blob stays in the text. Two marks with nothing
    // between them are a success with an empty blob. On failure the text is unchanged, but the
    // stale blob is still cleared.
    const Case cases[] = {
        {"a\x11" "AB12" "\x12" "b", true, "AB12", "ab"},
        {"\x11\x12", true, "", ""},
        {"\x12\x11" "CD" "\x12" "\x11" "EF" "\x12", true, "CD", "\x12\x11" "EF" "\x12"},
        {"a\x11" "AB", false, "", "a\x11" "AB"},
        {"a\x12" "AB", false, "", "a\x12" "AB"},
    };
    for (const Case& c : cases) {
        R record;
        record.m_KeyBlob = "stale";
        std::string text = c.text;
        EXPECT_EQ(record.ExtractKeyBlob(text), c.ok);
        EXPECT_EQ(record.m_KeyBlob, c.blob);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(Envelope, EncryptedRequestIsParsedAndValidated)
{
    const std::string plaintext = PrePaidSaleItems();
    R record;
    // After a successful decryption the plaintext takes the place of the envelope in the request
    // text, while the key blob stays in the record. Mode and status both move on, to
    // ModeParsedRequest and 1003.
    record.SetRequest(EngineSetup().MakeEnvelope("LANE7", plaintext));
    EXPECT_EQ(record.m_Mode, R::ModeParsedRequest);
    EXPECT_EQ(record.m_Status, 1003);
    EXPECT_EQ(record.m_TranCode, TranCodePrePaidSale);
    EXPECT_EQ(record.m_TranCodeName, "Sale");
    EXPECT_EQ(record.m_Header, "LANE7");
    EXPECT_EQ(record.GetRequestText(), plaintext);
    EXPECT_FALSE(record.m_KeyBlob.empty());
    EXPECT_EQ(record.m_TStream, "Transaction");
    EXPECT_EQ(record.m_RefNo, "R55");
    EXPECT_EQ(record.m_InvoiceNo, "INV9");
}

// A lane that encrypts its C string's terminator sends the same request as one that
// does not; nothing after the first NUL is read.
TEST(Envelope, DecryptedTextEndsAtItsFirstNul)
{
    const std::string sale = PrePaidSaleItems();
    // Built by count because a string made from the literal "\0" would be empty: the conversion
    // stops at the first NUL.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string plaintext;
        int mode;
        int status;
        std::string text;
    };
    // Text behind the NUL is cut before parsing, so it can neither change an item nor supply one.
    // In the last case RefNo does appear, but only behind the NUL, and the request is refused with
    // 4025 as if it were absent.
    const Case cases[] = {
        {"trailing terminator", sale + nul, R::ModeParsedRequest, 1003, sale},
        {"items after a NUL are not read", sale + nul + FS "Purchase=99.99", R::ModeParsedRequest, 1003, sale},
        {"a NUL before a required item", WithoutItem(sale, "RefNo") + nul + FS "RefNo=R55", R::ModeErrorReply, 4025,
         WithoutItem(sale, "RefNo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R record;
        record.SetRequest(EngineSetup().MakeEnvelope("H", c.plaintext));
        EXPECT_EQ(record.m_Mode, c.mode);
        EXPECT_EQ(record.m_Status, c.status);
        EXPECT_EQ(record.GetRequestText(), c.text);
        if (c.mode == R::ModeParsedRequest) {
            EXPECT_EQ(record.m_TranCode, TranCodePrePaidSale);
            // The amount 10.00 is kept without its point, as 1000. Reading on past the NUL would
            // have met a second Purchase of 99.99.
            EXPECT_EQ(record.m_Purchase, "1000");
        }
    }
}

TEST(Envelope, MissingOrWrongCommonItems)
{
    const std::string sale = PrePaidSaleItems();
    struct Case {
        const char* name;
        std::string plaintext;
        int status;
    };
    // Each case but the last spoils one item of a valid sale. A missing TStream gives 4019 and a
    // wrong one 100221, whereas TranType gives 100201 for both. When a key comes twice the later
    // value counts, so the lower-case "transaction" spoils a good request. With nothing but
    // separators every item is missing, and 4019 shows that TStream is checked first.
    const Case cases[] = {
        {"no TStream", WithoutItem(sale, "TStream"), 4019},
        {"TStream of another kind", WithoutItem(sale, "TStream") + FS "TStream=Admin", 100221},
        {"second TStream wins", sale + FS "TStream=transaction", 100221},
        {"no MerchantID", WithoutItem(sale, "MerchantID"), 4018},
        {"no TranType", WithoutItem(sale, "TranType"), 100201},
        {"TranType of another kind", WithoutItem(sale, "TranType") + FS "TranType=Credit", 100201},
        {"no InvoiceNo", WithoutItem(sale, "InvoiceNo"), 4022},
        {"no RefNo", WithoutItem(sale, "RefNo"), 4025},
        {"RefNo with a control byte", WithoutItem(sale, "RefNo") + FS "RefNo=R5\x02" "5", 100207},
        {"no TranCode", WithoutItem(sale, "TranCode"), 100219},
        {"only separators", FS FS, 4019},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R record;
        record.SetRequest(EngineSetup().MakeEnvelope("H", c.plaintext));
        EXPECT_EQ(record.m_Mode, R::ModeErrorReply);
        EXPECT_EQ(record.m_Status, c.status);
        EXPECT_EQ(record.m_TranCode, 0);
        // The header survives the refusal because it comes from the envelope, not from the
        // plaintext.
        EXPECT_EQ(record.m_Header, "H");
    }
}

TEST(Envelope, CommonItemsAreCutAsTheRecordKeepsThem)
{
    // Overlong values are cut, not refused. TerminalID, OperatorID and RefNo keep their end, so
    // ABCDE becomes DE. MerchantID is split at the double equals sign, 123==45 giving 123 and the
    // suffix 45, so only the first equals sign may separate key from value. The bare Memo does not
    // wipe out the earlier one, and the item with an empty key and the empty item are passed over.
    const R record = ParsedRecord(JoinItems({"TStream=Transaction", "MerchantID=123==45", "TerminalID=ABCDE",
                                             "OperatorID=1234567890123456789012345",
                                             "Name=" + std::string(40, 'N'), "Memo=" + std::string(25, 'M'),
                                             "ShiftID=" + std::string(21, 'S'), "Duplicate=Override",
                                             "TranType=PrePaid", "TranCode=Balance", "Memo",
                                             "InvoiceNo=IIIIIIIIIIIIIIIIIIII", "RefNo=RRRRRRRRRRRRRRRRRRRR12",
                                             "AcctNo=6001234567890123", "=empty key", ""}));
    EXPECT_EQ(record.m_Mode, R::ModeParsedRequest) << record.m_Status;
    EXPECT_EQ(record.m_Status, 1003);
    EXPECT_EQ(record.m_TranCode, TranCodePrePaidBalance);
    EXPECT_EQ(record.m_MerchantID, "123");
    EXPECT_EQ(record.m_MerchantIDSuffix, "45");
    EXPECT_EQ(record.m_TerminalID, "DE");
    EXPECT_EQ(record.m_OperatorID, "67890123456789012345");
    EXPECT_EQ(record.m_Name, std::string(30, 'N'));
    EXPECT_EQ(record.m_Memo, std::string(20, 'M'));
    EXPECT_EQ(record.m_ShiftID, std::string(20, 'S'));
    EXPECT_TRUE(record.m_DuplicateOverride);
    EXPECT_EQ(record.m_InvoiceNo, "IIIIIIIIIIII");
    EXPECT_EQ(record.m_RefNo, "RRRRRRRRRRRRRR12");

    // Without a double equals sign the whole MerchantID is kept and the suffix stays empty. The
    // Duplicate value is case-sensitive, so "override" does not set the flag.
    const R plain = ParsedRecord(JoinItems({"TStream=Transaction", "MerchantID=777", "TranType=PrePaid",
                                            "TranCode=Balance", "InvoiceNo=1", "RefNo=2", "AcctNo=60012345",
                                            "Duplicate=override"}));
    EXPECT_EQ(plain.m_Mode, R::ModeParsedRequest) << plain.m_Status;
    EXPECT_EQ(plain.m_MerchantID, "777");
    EXPECT_EQ(plain.m_MerchantIDSuffix, "");
    EXPECT_FALSE(plain.m_DuplicateOverride);
}

TEST(Envelope, ParseRequestLeavesCancelAndRefusalAlone)
{
    // Both records hold a complete, valid sale, so parsing it would show in the mode, the code or
    // the status. ParseRequest has to look at the mode first and leave a cancel as it is.
    R cancel;
    cancel.m_Mode = R::ModeCancelRequest;
    cancel.m_RequestText = PrePaidSaleItems();
    cancel.ParseRequest();
    EXPECT_EQ(cancel.m_Mode, R::ModeCancelRequest);
    EXPECT_EQ(cancel.m_TranCode, 0);

    // No mode is set here because a new record is already an error reply. The 4005 must survive,
    // or the lane would be told the wrong reason.
    R refused;
    refused.m_Status = 4005;
    refused.m_RequestText = PrePaidSaleItems();
    refused.ParseRequest();
    EXPECT_EQ(refused.m_Mode, R::ModeErrorReply);
    EXPECT_EQ(refused.m_Status, 4005);
}

} // namespace
