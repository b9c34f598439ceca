/*
 * Compares complete response documents, and the frames around them, with text written out by hand.
 * ParsedRecord turns request items into an accepted record, Replied adds a product kind and a host
 * reply and parses it, and the tests then read the document or the finished frame. A host reply
 * leads to an encrypted frame marked 200, an error to a plain one marked 000. The encrypted frames
 * are decrypted again and held against the same expected document. The last tests cover replies
 * that cannot be encrypted and the handling of each mode by FinishResponse.
 */
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "EngineTestData.h"
#include "XmlCheck.h"

#include <gtest/gtest.h>

namespace {

// Written out by hand from the response templates.
const char kApprovedSale[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse></TextResponse>\r\n"
    "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M100</MerchantID>\r\n"
    "\t\t<TerminalID>07</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX0123</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>PrePaid</CardType>\r\n"
    "\t\t<TranCode>Sale</TranCode>\r\n"
    "\t\t<AuthCode>AUTH12</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>REF34</RefNo>\r\n"
    "\t\t<InvoiceNo>INV9</InvoiceNo>\r\n"
    "\t\t<OperatorID>12</OperatorID>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>10.00</Purchase>\r\n"
    "\t\t\t<Authorize>10.00</Authorize>\r\n"
    "\t\t\t<Balance>25.50</Balance>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<PrePaidExp>1230</PrePaidExp>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// A decline has no AuthCode, CaptureStatus, Balance or PrePaidExp elements. Its RefNo is R55 from
// the request, because the reply brings no host reference to replace it, as REF34 does in the
// approved sale.
const char kDeclinedSale[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Declined</CmdStatus>\r\n"
    "\t\t<TextResponse>INSUFFICIENT FUNDS</TextResponse>\r\n"
    "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M100</MerchantID>\r\n"
    "\t\t<TerminalID>07</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX0123</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>PrePaid</CardType>\r\n"
    "\t\t<TranCode>Sale</TranCode>\r\n"
    "\t\t<RefNo>R55</RefNo>\r\n"
    "\t\t<InvoiceNo>INV9</InvoiceNo>\r\n"
    "\t\t<OperatorID>12</OperatorID>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>10.00</Purchase>\r\n"
    "\t\t\t<Authorize>10.00</Authorize>\r\n"
    "\t\t</Amount>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// The request had no terminal, operator or expiry, and those elements are left out rather than
// written empty. The account 123456789 keeps its length and its last four digits. The amounts read
// 0.00 although the request said 9.99, since a loyalty balance replaces its Purchase.
const char kLoyaltyBalance[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
    "\t\t<UserTraceData>L1</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M200</MerchantID>\r\n"
    "\t\t<AcctNo>XXXXX6789</AcctNo>\r\n"
    "\t\t<CardType>Loyalty</CardType>\r\n"
    "\t\t<TranCode>Balance</TranCode>\r\n"
    "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"
    "\t\t<RefNo>R7</RefNo>\r\n"
    "\t\t<InvoiceNo>I7</InvoiceNo>\r\n"
    "\t\t<Format>1</Format>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>0.00</Purchase>\r\n"
    "\t\t\t<Authorize>0.00</Authorize>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<Items>\r\n"
    "\t\t\t<PointsBalance>1500</PointsBalance>\r\n"
    "\t\t</Items>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// Merchant, account, invoice and amounts are those of the sale being reversed. The reply supplies
// the AuthCode and the RefNo, and there is no balance or expiry.
const char kReversal[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
    "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M100</MerchantID>\r\n"
    "\t\t<TerminalID>07</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX0123</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>PrePaid</CardType>\r\n"
    "\t\t<TranCode>Reversal</TranCode>\r\n"
    "\t\t<AuthCode>RV1</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>RV2</RefNo>\r\n"
    "\t\t<InvoiceNo>INV9</InvoiceNo>\r\n"
    "\t\t<OperatorID>12</OperatorID>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>10.00</Purchase>\r\n"
    "\t\t\t<Authorize>10.00</Authorize>\r\n"
    "\t\t</Amount>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// A Subtract with a Memo: the loyalty expiry and the points balance come from the
// reply's fields 7 and 6.
const char kLoyaltySubtract[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
    "\t\t<UserTraceData>L2</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M200</MerchantID>\r\n"
    "\t\t<AcctNo>XXXXX6789</AcctNo>\r\n"
    "\t\t<CardType>Loyalty</CardType>\r\n"
    "\t\t<TranCode>Subtract</TranCode>\r\n"
    "\t\t<AuthCode>A77</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>R88</RefNo>\r\n"
    "\t\t<InvoiceNo>I8</InvoiceNo>\r\n"
    "\t\t<Format>2</Format>\r\n"
    "\t\t<Memo>Thank you</Memo>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>5.00</Purchase>\r\n"
    "\t\t\t<Authorize>5.00</Authorize>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<LoyaltyExp>1231</LoyaltyExp>\r\n"
    "\t\t<Items>\r\n"
    "\t\t\t<PointsBalance>1350</PointsBalance>\r\n"
    "\t\t</Items>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// A prepaid Balance: the balance is field 5, the expiry field 7; nothing is captured.
const char kPrePaidBalance[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse></TextResponse>\r\n"
    "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M100</MerchantID>\r\n"
    "\t\t<TerminalID>07</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX0123</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>PrePaid</CardType>\r\n"
    "\t\t<TranCode>Balance</TranCode>\r\n"
    "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"
    "\t\t<RefNo>R55</RefNo>\r\n"
    "\t\t<InvoiceNo>INV9</InvoiceNo>\r\n"
    "\t\t<OperatorID>12</OperatorID>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>0.00</Purchase>\r\n"
    "\t\t\t<Authorize>0.00</Authorize>\r\n"
    "\t\t\t<Balance>42.50</Balance>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<PrePaidExp>1230</PrePaidExp>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// A NoNSFSale of 10.00 the host authorised for only 7.25 (field 6), leaving 0.00.
const char kNoNsfSale[] =
    "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse></TextResponse>\r\n"
    "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>M100</MerchantID>\r\n"
    "\t\t<TerminalID>07</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX0123</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>PrePaid</CardType>\r\n"
    "\t\t<TranCode>NoNSFSale</TranCode>\r\n"
    "\t\t<AuthCode>AUTH9</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>REF9</RefNo>\r\n"
    "\t\t<InvoiceNo>INV9</InvoiceNo>\r\n"
    "\t\t<OperatorID>12</OperatorID>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>10.00</Purchase>\r\n"
    "\t\t\t<Authorize>7.25</Authorize>\r\n"
    "\t\t\t<Balance>0.00</Balance>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<PrePaidExp>1230</PrePaidExp>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

// Builds prepaid request items in which the transaction word, and whether an amount is present,
// can be chosen.
std::string PrePaidItems(const std::string& tranCode, bool withPurchase)
{
    // A braced list cannot skip an entry, so without an amount the conditional puts another item
    // in the place of Purchase.
    return JoinItems({"TStream=Transaction", "MerchantID=M100", "TerminalID=07", "OperatorID=12",
                      "TranType=PrePaid", "TranCode=" + tranCode, "InvoiceNo=INV9", "RefNo=R55",
                      "AcctNo=6001234567890123", "ExpDate=1229", withPurchase ? "Purchase=10.00" : "X=1"});
}

// Takes the record by value, so the caller's record stays as parsed and can be given several
// different replies.
CTransactionRecord Replied(CTransactionRecord record, int productKind, const std::string& reply)
{
    // Guards against a request that was refused in the first place; the status is printed to say
    // why. EXPECT is used because a fatal ASSERT may not stand in a function that returns a value.
    EXPECT_EQ(record.m_Mode, CTransactionRecord::ModeParsedRequest) << record.m_Status;
    // BuildHostRequest would normally set the kind, but it is not run here. It has to be in place
    // before ParseHostReply, which otherwise ends in error 4002.
    record.m_ProductKind = productKind;
    record.m_RezarReply = reply;
    record.ParseHostReply();
    return record;
}

// Each expected document is compared as a whole, so the order of elements, the tabs and the CRLF
// line ends all count.
TEST(TranResponse, GoldenDocuments)
{
    const CTransactionRecord sale = ParsedRecord(PrePaidSaleItems());

    // There is no request word for a reversal, so the record is made from the accepted sale by
    // changing its code and name.
    CTransactionRecord reversal = sale;
    reversal.m_TranCode = TranCodeReversal;
    reversal.m_TranCodeName = TranCodeName(TranCodeReversal);

    // The empty Points and Units are accepted. The second argument is the header, which comes back
    // as UserTraceData.
    const CTransactionRecord loyalty = ParsedRecord(
        JoinItems({"TStream=Transaction", "MerchantID=M200", "TranType=Loyalty", "TranCode=Balance",
                   "Format=1", "InvoiceNo=I7", "RefNo=R7", "AcctNo=123456789", "Purchase=9.99",
                   "Points=", "Units=", "Price=0.00", "PromoID=P"}),
        "L1");

    // Points are 150 here and the reply gives 1350, so the test can tell the requested points from
    // the balance.
    const CTransactionRecord subtract = ParsedRecord(
        JoinItems({"TStream=Transaction", "MerchantID=M200", "TranType=Loyalty", "TranCode=Subtract", "Format=2",
                   "InvoiceNo=I8", "RefNo=R8", "AcctNo=123456789", "Memo=Thank you", "Purchase=5.00", "Points=150",
                   "Units=", "Price=0.00", "PromoID=P"}),
        "L2");

    struct Case {
        const char* name;
        CTransactionRecord record;
        const char* want;
    };
    // The same sale serves for both the approved and the declined case. In the no-NSF row the
    // digits 725 become 7.25 in Authorize while Purchase stays 10.00, and the single digit 0 is
    // written as 0.00.
    const Case cases[] = {
        {"approved sale",
         Replied(sale, CTransactionRecord::ProductPrePaid,
                 STX "901" FS "x" FS "0" FS "AUTH12:REF34" FS "2550" FS "1230" ETX),
         kApprovedSale},
        {"declined sale",
         Replied(sale, CTransactionRecord::ProductPrePaid,
                 STX "901" FS "x" FS "51" FS "INSUFFICIENT FUNDS" ETX),
         kDeclinedSale},
        {"loyalty balance",
         Replied(loyalty, CTransactionRecord::ProductLoyalty,
                 STX "909" FS "x" FS "0" FS "" FS "1500" ETX),
         kLoyaltyBalance},
        {"reversal",
         Replied(reversal, CTransactionRecord::ProductReversal, STX "918" FS "x" FS "0" FS "RV1:RV2" ETX),
         kReversal},
        {"loyalty subtract with a memo",
         Replied(subtract, CTransactionRecord::ProductLoyalty,
                 STX "912" FS "x" FS "0" FS "A77:R88" FS "1350" FS "1231" ETX),
         kLoyaltySubtract},
        {"prepaid balance",
         Replied(ParsedRecord(PrePaidItems("Balance", false)), CTransactionRecord::ProductPrePaid,
                 STX "909" FS "x" FS "0" FS "4250" FS "" FS "1230" ETX),
         kPrePaidBalance},
        {"no-NSF sale authorised for less",
         Replied(ParsedRecord(PrePaidItems("NoNSFSale", true)), CTransactionRecord::ProductPrePaid,
                 STX "902" FS "x" FS "0" FS "AUTH9:REF9" FS "725" FS "0" FS "1230" ETX),
         kNoNsfSale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = c.record.BuildResponseDocument();
        EXPECT_EQ(doc, c.want);
        // Checked separately from the comparison, so that a slip in the hand-written text cannot
        // pass as valid XML.
        EXPECT_TRUE(IsWellFormedXml(doc));
    }
}

// Follows an approved sale to the bytes sent to the lane, using a key blob stored in the record.
TEST(TranResponse, HostReplyGivesTheEncryptedDocumentFramedAsHex)
{
    CTransactionRecord sale = ParsedRecord(PrePaidSaleItems());
    // Has to be set before Replied, because the response is already built and encrypted while the
    // reply is parsed.
    sale.m_KeyBlob = EngineSetup().KeyBlobHex();
    const CTransactionRecord replied = Replied(sale, CTransactionRecord::ProductPrePaid,
                                               STX "901" FS "x" FS "0" FS "AUTH12:REF34" FS "2550" FS "1230" ETX);
    const std::string frame = replied.GetResponseText();
    EXPECT_EQ(replied.m_Mode, CTransactionRecord::ModeParsedRequest);
    // The frame has five bytes in front and one at the end. The length frame.size() - 6 below is
    // unsigned and would wrap to a huge number for a shorter frame, so the test stops here.
    ASSERT_GT(frame.size(), 5u);
    EXPECT_EQ(frame.substr(0, 5), "\x1C" "200" "\x02");
    // Looks at what lies between the five leading bytes and the closing one; it must be upper-case
    // hex throughout.
    EXPECT_EQ(frame.substr(5, frame.size() - 6).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Decrypting the frame must give the same document as the plain comparison, so encryption
    // neither adds nor loses anything.
    EXPECT_EQ(EngineSetup().DecryptFrame(frame), kApprovedSale);
}

TEST(TranResponse, RequestsOwnKeyEncryptsItsResponseAndOnlyForItsOwnBlob)
{
    CTransactionRecord sale;
    // Goes through a real envelope instead of ParsedRecord, so that the record receives its
    // session key from the request.
    sale.SetRequest(EngineSetup().MakeEnvelope("HDR", PrePaidSaleItems()));
    ASSERT_EQ(sale.m_Mode, CTransactionRecord::ModeParsedRequest) << sale.m_Status;
    // The key must be held from the request until the reply is built; without this check the later
    // test for its absence would prove little.
    ASSERT_TRUE(sale.m_SessionKey);
    const std::string reply = STX "901" FS "x" FS "0" FS "AUTH12:REF34" FS "2550" FS "1230" ETX;

    // Works on a copy, so sale keeps its key and can be copied again below.
    const CTransactionRecord replied = Replied(sale, CTransactionRecord::ProductPrePaid, reply);
    EXPECT_EQ(EngineSetup().DecryptFrame(replied.GetResponseText()), kApprovedSale);
    EXPECT_FALSE(replied.m_SessionKey);   // not held once the reply is built

    // A copy whose blob was replaced must not be answered with the old blob's key.
    CTransactionRecord other = sale;
    other.m_KeyBlob = "0011";
    // The reply is the same approval as before, so the replaced blob is the one thing that can
    // turn it into an error.
    const CTransactionRecord refused = Replied(other, CTransactionRecord::ProductPrePaid, reply);
    EXPECT_EQ(refused.m_Mode, CTransactionRecord::ModeErrorReply);
    // The refusal goes out in readable form: the code is found in the frame without decrypting it.
    EXPECT_NE(refused.GetResponseText().find("<KVTXReturnCode>004020</KVTXReturnCode>"), std::string::npos);
}

// Errors have to be readable without a session key, so their document is not encrypted.
TEST(TranResponse, ErrorRepliesArePlainFrames)
{
    struct Case {
        int status;
        std::string errorText;
        std::string header;
        const char* wantCode;
        const char* wantText;
    };
    // The status is padded to six digits, so 4003 becomes 004003. One without a text of its own,
    // such as 2006, is reported as 008888 with a general message. The second row's header is
    // returned as given, and the empty header in the third gives an empty UserTraceData.
    const Case cases[] = {
        {100204, "", "H1", "100204", "Invalid Field - Account Number"},
        {4003, "", "H2", "004003", "Exchange with Rezar failed."},
        {1007, "", "", "001007", "Timeout on Response"},
        {2006, "", "H3", "008888", "Error to be defined."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        CTransactionRecord record;
        record.m_Status = c.status;
        record.m_ErrorText = c.errorText;
        record.m_Header = c.header;
        std::string out;
        record.BuildErrorReply(out);
        // Starts with a std::string because two plain literals cannot be joined with a plus sign.
        // An error document has a CmdResponse but no TranResponse, and names Server as its origin.
        const std::string document = std::string("<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n") +
                                     "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                                     "\t\t<KVTXReturnCode>" + c.wantCode + "</KVTXReturnCode>\r\n"
                                     "\t\t<CmdStatus>Error</CmdStatus>\r\n"
                                     "\t\t<TextResponse>" + c.wantText + "</TextResponse>\r\n"
                                     "\t\t<UserTraceData>" + c.header + "</UserTraceData>\r\n"
                                     "\t</CmdResponse>\r\n</RStream>\r\n";
        EXPECT_EQ(out, "\x1C" "000" "\x02" + document + "\x03");
        // The record keeps the same bytes that were handed to the caller.
        EXPECT_EQ(record.m_ResponseText, out);
        EXPECT_TRUE(IsWellFormedXml(document));
    }
}

// FinishResponse hands out what the record already holds or builds an error, depending on the
// mode. The second argument must not show up in either of the modes tried here.
TEST(TranResponse, FinishResponseByMode)
{
    CTransactionRecord cancel;
    cancel.m_Mode = CTransactionRecord::ModeCancelRequest;
    // Old content that must be overwritten, even when the response is empty.
    std::string out = "stale";
    cancel.FinishResponse(out, "ignored");
    EXPECT_EQ(out, "");
    // A cancelled request hands out its stored text unchanged, with no frame or document around
    // it.
    cancel.m_ResponseText = "kept";
    cancel.FinishResponse(out, "ignored");
    EXPECT_EQ(out, "kept");

    // Without a usable session key the lane gets the plain 4020 document instead.
    CTransactionRecord parsed = ParsedRecord(PrePaidSaleItems());
    // Set so that a missing kind cannot be the cause of the error; the key is what is being
    // tested.
    parsed.m_ProductKind = CTransactionRecord::ProductPrePaid;
    // Three hex digits do not make whole bytes, so no session key can be had from this blob.
    parsed.m_KeyBlob = "ABC";
    parsed.FinishResponse(out, "ignored");
    // The mode changes together with the text, so later code sees an error and not an answered
    // request.
    EXPECT_EQ(parsed.m_Mode, CTransactionRecord::ModeErrorReply);
    // The literals are split after \x1C because the zeros that follow are hex digits and would be
    // read as part of the escape. The header HDR is still returned, so the requester can match the
    // error to its request.
    EXPECT_EQ(out, "\x1C" "000" "\x02"
                   "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
                   "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                   "\t\t<KVTXReturnCode>004020</KVTXReturnCode>\r\n"
                   "\t\t<CmdStatus>Error</CmdStatus>\r\n"
                   "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL PROVIDER.</TextResponse>\r\n"
                   "\t\t<UserTraceData>HDR</UserTraceData>\r\n"
                   "\t</CmdResponse>\r\n</RStream>\r\n"
                   "\x03");
}

} // namespace
