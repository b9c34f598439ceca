/*
 * Checks four log functions against tables of input and expected text: one that rewrites a
 * finished log line, one that masks request items, one that escapes control bytes, and one that
 * masks a whole XML document. The four suites share one row type and differ only in the function
 * their single test body calls. MaskLogLine changes its argument in place, while the other three
 * are checked by the value they return. Control bytes matter throughout, because they separate
 * items and bracket the spans to be cut, so the rows build them from named one-byte strings or
 * explicit escapes. No state passes from one row to another.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/log/LogMasking.h"

namespace {

// One table row, used by all four suites. A row whose line and expected text are equal states that
// the function must leave that input alone, which guards against masking too much.
struct MaskCase {
    // Becomes the last part of the test's name through the lambda at the end of each table, so
    // GoogleTest needs it to be letters, digits or underscores and unique within its table.
    const char* name;
    // A std::string rather than a char pointer, because one row holds a zero byte in the middle of
    // its text and has to keep what follows it.
    std::string line;
    // Compared byte for byte, so a mask of the wrong length fails as surely as a digit left
    // showing.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MaskCase. Without it a failure would dump the raw bytes of the struct instead of the row's name.
void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

class MaskLogLineTest : public testing::TestWithParam<MaskCase> {};

// Covers three rewrites of a line: cutting bracketed spans, replacing encrypted frames and masking
// long digit runs.
TEST_P(MaskLogLineTest, RewritesLine)
{
    // GetParam returns a const reference and MaskLogLine writes into its argument, so the test
    // works on a copy.
    std::string line = GetParam().line;
    MaskLogLine(line);
    EXPECT_EQ(line, GetParam().expected);
}

// Kept apart from the text around them because a hex escape takes in as many hex digits as follow:
// a literal with 1c directly before 200 would be read as one oversized escape. In the rows B11
// pairs with B12 and RS with US to enclose a span, while FS starts a frame or separates request
// items.
const std::string FS = "\x1c", RS = "\x1e", US = "\x1f", B11 = "\x11", B12 = "\x12";

// The text as the log shows it masked whole.
std::string X(const std::string& text)
{
    // Gives one X per byte, with line ends, tabs and separators counted too, so a masked text
    // keeps its length: "PIN 9876" becomes eight X.
    return std::string(text.size(), 'X');
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MaskLogLineTest,
    testing::Values(
        MaskCase{"KeyBlobAndChallengeCut", "AB" + B11 + "1234" + B12 + "CD" + RS + "99" + US + "EF", "ABCDEF"},
        MaskCase{"OpenWithoutCloseKept", "AB" + B11 + "1234", "AB" + B11 + "1234"},
        MaskCase{"CloseBeforeOpenKept", "a" + US + "b" + RS + "c" + B12 + "d" + B11 + "e",
                 "a" + US + "b" + RS + "c" + B12 + "d" + B11 + "e"},
        MaskCase{"EverySpanCut", "a" + B11 + "k1" + B12 + "b" + B11 + "k2" + B12 + "c" + RS + "r1" + US + "d" +
                                     RS + "r2" + US + "e",
                 "abcde"},
        MaskCase{"EncryptedFrameSent", "[" + FS + "200" + "\x02" + "A1B2C3" + "\x03" + "] sent to 127.0.0.1#7",
                 "[ Encrypted Msg ] sent to 127.0.0.1#7"},
        MaskCase{"EncryptedFrameReceived", "Req " + FS + "1" + "ABCDEF received from 10.0.0.1#3",
                 "Req  Encrypted Msg ] received from 10.0.0.1#3"},
        MaskCase{"MarkerAtStart", FS + "1ABCDEF sent to L", " Encrypted Msg ] sent to L"},
        MaskCase{"MarkerWithoutPeerTextUnchanged", "x" + FS + "1ABCDEF", "x" + FS + "1ABCDEF"},
        MaskCase{"MarkerLineStillLosesSpans", "k" + B11 + "blob" + B12 + "[" + FS + "2AA] sent to L" + RS + "c" + US,
                 "k[ Encrypted Msg ] sent to L"},
        MaskCase{"CardNumberAnywhere", "Reversal of 6006491234567890 for 4111-1", "Reversal of XXXXXXXXXXXX7890 for 4111-1"},
        MaskCase{"DigitRunsByLength", "12345678901, 123456789012, 12345678901234567890123",
                 "12345678901, XXXXXXXX9012, XXXXXXXXXXXXXXXXXXX0123"},
        // Card numbers as they are written on a card or a receipt, in a line of any kind.
        MaskCase{"JoinedDigitGroups", "6006 4912 3456 7890/6006-4912-3456-7890/6006.4912.3456.7890/6006 4912-3456.7890",
                 "XXXX XXXX XXXX 7890/XXXX-XXXX-XXXX-7890/XXXX.XXXX.XXXX.7890/XXXX XXXX-XXXX.7890"},
        MaskCase{"JoinedGroupsByTheirDigits", "Lane 1.00 2.00 3.00 at 10.0.0.1 9100, 600649 12345",
                 "Lane 1.00 2.00 3.00 at 10.0.0.1 9100, 600649 12345"},
        MaskCase{"OnlySingleJoinersJoin", "6006  4912 3456--7890 6006..4912 3456 7890",
                 "6006  4912 3456--7890 6006..XXXX XXXX 7890"},
        MaskCase{"PlainFrameKept", "[" + FS + "000" + "\x02" + "<x/>" + "\x03" + "] sent to L",
                 "[" + FS + "000" + "\x02" + "<x/>" + "\x03" + "] sent to L"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

class MaskRequestTextTest : public testing::TestWithParam<MaskCase> {};

// Takes a request as pieces separated by FS, each split into key and value at its first equals
// sign.
TEST_P(MaskRequestTextTest, MasksCardFields)
{
    // The result is a new string, so the row can be passed directly without a copy.
    EXPECT_EQ(MaskRequestText(GetParam().line), GetParam().expected);
}

// A known key shows its value only if the value fits that key: Format=2 stays but Format=3 becomes
// X, and "Sale " fails for its trailing space. A value that fits may still hold a card number, so
// RefNo with 16 digits keeps just its last four, while 17 digits do not fit and are masked whole.
// In Track2 the part before the equals sign keeps four characters and the rest none:
// ";6000111122223333=2912?" gives 13 X, 3333, the sign and five X. An empty value, as in Units,
// stays empty.
INSTANTIATE_TEST_SUITE_P(
    Requests, MaskRequestTextTest,
    testing::Values(
        MaskCase{"Track2KeepsLastFourAndSeparators", "Track2=4111111111111111=2512101" + FS + "Purchase=1.00",
                 "Track2=XXXXXXXXXXXX1111=XXXXXXX" + FS + "Purchase=1.00"},
        MaskCase{"Track2WithoutSeparator", "Track2=4111111111111111" + FS + "Units=12",
                 "Track2=XXXXXXXXXXXX1111" + FS + "Units=12"},
        MaskCase{"Track2ShortCardPart", "Track2=12=345", "Track2=12=XXX"},
        MaskCase{"AcctNoKeepsLastFour", "AcctNo=5500000000000004", "AcctNo=XXXXXXXXXXXX0004"},
        MaskCase{"AcctNoOfFourKept", "AcctNo=1234" + FS, "AcctNo=1234" + FS},
        MaskCase{"ExpDateAndCvvWhole", "ExpDate=2512" + FS + "CVVData=123", "ExpDate=XXXX" + FS + "CVVData=XXX"},
        MaskCase{"EveryOccurrence", "AcctNo=4111111111111111" + FS + "AcctNo=5500000000000004" + FS +
                                        "CVVData=123" + FS + "CVVData=456",
                 "AcctNo=XXXXXXXXXXXX1111" + FS + "AcctNo=XXXXXXXXXXXX0004" + FS + "CVVData=XXX" + FS +
                     "CVVData=XXX"},
        MaskCase{"KeyInsideAnotherValue", "AcctNo=CVVData=123", "AcctNo=XXXXXXXXXXX"},
        MaskCase{"SafeItemsShown", "TStream=Transaction" + FS + "TranCode=Sale" + FS + "Purchase=5.00" + FS +
                                       "InvoiceNo=17" + FS,
                 "TStream=Transaction" + FS + "TranCode=Sale" + FS + "Purchase=5.00" + FS + "InvoiceNo=17" + FS},
        // Only what is known to be safe is shown: holder data and PIN data are not; an
        // item of other clients, a key in another letter case or an empty key is lane
        // text of any kind, key and all.
        MaskCase{"EveryOtherItemMaskedWhole",
                 "Track1=B6006491234567890^CARD/TEST^2912101" + FS + "PIN=4321" + FS + "Name=CARD TEST" + FS +
                     "Memo=hello" + FS + "acctno=1234" + FS + "=secret" + FS + "Zq7=ab=cd",
                 "Track1=" + std::string(35, 'X') + FS + "PIN=XXXX" + FS + "Name=XXXXXXXXX" + FS +
                     "Memo=XXXXX" + FS + X("acctno=1234") + FS + X("=secret") + FS + X("Zq7=ab=cd")},
        // A safe item still cannot carry a card number, nor can a piece that is no item.
        MaskCase{"CardNumberInASafeItemOrTheHeader", "Lane 6006491234567890" + FS + "RefNo=4111111111111111",
                 X("Lane 6006491234567890") + FS + "RefNo=XXXXXXXXXXXX1111"},
        // What a normal lane sends shows as it is, the card items with their own masks.
        MaskCase{"NormalLaneItemsShown",
                 "TStream=Transaction" + FS + "MerchantID=123456==42" + FS + "TerminalID=07" + FS +
                     "OperatorID=Mary 12" + FS + "ShiftID=2-B" + FS + "TerminalName=Lane 7 (front)" + FS +
                     "Duplicate=Override" + FS + "TranType=Loyalty" + FS + "TranCode=VoidSubtract" + FS +
                     "InvoiceNo=000123" + FS + "RefNo=98765" + FS + "Purchase=-10.00" + FS + "AuthCode=A1B2" + FS +
                     "Format=2" + FS + "Points=15" + FS + "Units=" + FS + "Price=1.99" + FS + "PromoID=3" + FS +
                     "Track2=;6000111122223333=2912?",
                 "TStream=Transaction" + FS + "MerchantID=123456==42" + FS + "TerminalID=07" + FS +
                     "OperatorID=Mary 12" + FS + "ShiftID=2-B" + FS + "TerminalName=Lane 7 (front)" + FS +
                     "Duplicate=Override" + FS + "TranType=Loyalty" + FS + "TranCode=VoidSubtract" + FS +
                     "InvoiceNo=000123" + FS + "RefNo=98765" + FS + "Purchase=-10.00" + FS + "AuthCode=A1B2" + FS +
                     "Format=2" + FS + "Points=15" + FS + "Units=" + FS + "Price=1.99" + FS + "PromoID=3" + FS +
                     "Track2=XXXXXXXXXXXXX3333=XXXXX"},
        // Items joined by another separator than FS ride on the item before them.
        MaskCase{"ItemsJoinedByLineEndOrAmpersand",
                 "TStream=Transaction\nTrack1=B6006491234567890^CARD/TEST^2912101\nPIN=9876\nName=CARD TEST" + FS +
                     "TerminalID=07&PIN=9876" + FS + "TerminalName=Lane&Name=CARD" + FS +
                     "AcctNo=6006491234567890&Name=CARD TEST" + FS + "Track2=6006491234567890=2912&PIN=9876",
                 "TStream=" + X("Transaction\nTrack1=B6006491234567890^CARD/TEST^2912101\nPIN=9876\nName=CARD TEST") +
                     FS + "TerminalID=" + X("07&PIN=9876") + FS + "TerminalName=" + X("Lane&Name=CARD") + FS +
                     "AcctNo=" + X("6006491234567890&Name=CARD TEST") + FS + "Track2=" +
                     X("6006491234567890=2912&PIN=9876")},
        MaskCase{"ValueNotOfItsKind",
                 "TStream=transaction" + FS + "TranCode=Sale " + FS + "Format=3" + FS + "InvoiceNo=12a" + FS +
                     "RefNo=12345678901234567" + FS + "Purchase=1.0.0" + FS + "Price=1234567.00" + FS +
                     "AuthCode=A-1" + FS + "OperatorID=123456789012345678901" + FS + "MerchantID=12 34",
                 "TStream=XXXXXXXXXXX" + FS + "TranCode=XXXXX" + FS + "Format=X" + FS + "InvoiceNo=XXX" + FS +
                     "RefNo=XXXXXXXXXXXXXXXXX" + FS + "Purchase=XXXXX" + FS + "Price=XXXXXXXXXX" + FS +
                     "AuthCode=XXX" + FS + "OperatorID=XXXXXXXXXXXXXXXXXXXXX" + FS + "MerchantID=XXXXX"},
        MaskCase{"ControlByteMasksTheValue", "OperatorID=12\r" + FS + "ShiftID=\x7f" "1" + FS + "TerminalName=a\tb",
                 "OperatorID=XXX" + FS + "ShiftID=XX" + FS + "TerminalName=XXX"},
        MaskCase{"PiecesWithoutEquals",
                 "Name:CARD TEST" + FS + "PIN 9876" + FS + "B6006491234567890^CARD/TEST^2912101" + FS + "TStream",
                 X("Name:CARD TEST") + FS + X("PIN 9876") + FS + X("B6006491234567890^CARD/TEST^2912101") + FS +
                     X("TStream")},
        // The card number as the lane may write it, in the items that show text.
        MaskCase{"JoinedCardNumberInASafeItem",
                 "TerminalName=6006 4912 3456 7890" + FS + "OperatorID=6006-4912-3456-7890" + FS +
                     "ShiftID=6006.4912.3456.7890" + FS + "InvoiceNo=6006 4912 3456" + FS + "RefNo=6006-4912-3456" +
                     FS + "TerminalID=600649123456",
                 "TerminalName=XXXX XXXX XXXX 7890" + FS + "OperatorID=XXXX-XXXX-XXXX-7890" + FS +
                     "ShiftID=XXXX.XXXX.XXXX.7890" + FS + "InvoiceNo=XXXXXXXXXXXXXX" + FS + "RefNo=XXXXXXXXXXXXXX" +
                     FS + "TerminalID=XXXXXXXXXXXX"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

class EscapeControlBytesTest : public testing::TestWithParam<MaskCase> {};

// A lane could otherwise start a forged log entry of its own with a line end.
TEST_P(EscapeControlBytesTest, EscapesWhatCouldEndALine)
{
    // The result may be longer than the input, since one byte can turn into two or four
    // characters.
    EXPECT_EQ(EscapeControlBytes(GetParam().line), GetParam().expected);
}

// Carriage return and line feed become a backslash and a letter, other escaped bytes a backslash,
// x and two capital hex digits, so 1b gives \x1B. Tab and the frame, span and item bytes pass
// through, as the masking rows above rely on them as delimiters. The explicit length 8 carries the
// text past its zero byte, where a plain literal would end after x. The literal is split before
// "c" because c is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    OutsideText, EscapeControlBytesTest,
    testing::Values(
        MaskCase{"LineEnds", "Memo=a\r\n[01:02:03]Server Shutdown . . .",
                 "Memo=a\\r\\n[01:02:03]Server Shutdown . . ."},
        MaskCase{"OtherControlBytes", std::string("x\0y\x1b[2J\x7f", 8), "x\\x00y\\x1B[2J\\x7F"},
        MaskCase{"SeparatorsAndTabsStay", "A=1" + FS + "B=\t2\x02\x03\x11k\x12\x1e" "c\x1f",
                 "A=1" + FS + "B=\t2\x02\x03\x11k\x12\x1e" "c\x1f"},
        MaskCase{"PlainText", "TStream=Transaction", "TStream=Transaction"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

class MaskDocumentForLogTest : public testing::TestWithParam<MaskCase> {};

// Line ends that belong to the XML layout must survive, while those inside a value must not reach
// the log as line ends.
TEST_P(MaskDocumentForLogTest, MasksTheHeaderAndKeepsOnlyTheLayoutsLineEnds)
{
    EXPECT_EQ(MaskDocumentForLog(GetParam().line), GetParam().expected);
}

// Stops just after the opening UserTraceData tag, so whatever a row appends next is the header
// text under test.
const std::string kDocStart = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<UserTraceData>";
// Closes the header and CmdResponse but leaves RStream open, which lets a row add a TranResponse
// before ending the document itself.
const std::string kCmdEnd = "</UserTraceData>\r\n\t</CmdResponse>\r\n";
// Built from kCmdEnd while the program starts, so it must stay below it: globals in one source
// file are initialised in the order they are written.
const std::string kDocEnd = kCmdEnd + "</RStream>\r\n";

// The header follows the request rules, so AcctNo keeps four digits and a line end inside a masked
// value turns into X; in TextResponse it is escaped instead. Masked header text is cut after 256
// characters with the remainder counted: 300 gives 256 X and "44 more characters". Input with no
// document in it is masked whole, even the AcctNo digits that would show in a header. Echoed
// elements are judged by their tag as request items are by their key: InvoiceNo "12 3456 7890" has
// only ten digits but is masked for its spaces.
INSTANTIATE_TEST_SUITE_P(
    Documents, MaskDocumentForLogTest,
    testing::Values(
        MaskCase{"LayoutStays", kDocStart + "TerminalID=4" + kDocEnd, kDocStart + "TerminalID=4" + kDocEnd},
        MaskCase{"HeaderWithCardData", kDocStart + "AcctNo=6000111122223333" + FS + "ExpDate=1229" + kDocEnd,
                 kDocStart + "AcctNo=XXXXXXXXXXXX3333" + FS + "ExpDate=XXXX" + kDocEnd},
        // The lane's header is a piece like any other: one that is no item is masked.
        MaskCase{"HeaderWithCardNumberAndName", kDocStart + "HDR 6006 4912 3456 7890 CARD TEST" + kDocEnd,
                 kDocStart + X("HDR 6006 4912 3456 7890 CARD TEST") + kDocEnd},
        MaskCase{"HeaderWithALineEnd", kDocStart + "Memo=H\r\n----------\r\n[01:02:03]Forged" + kDocEnd,
                 kDocStart + "Memo=" + X("H\r\n----------\r\n[01:02:03]Forged") + kDocEnd},
        MaskCase{"TextWithALineEnd",
                 "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<TextResponse>No\r\n[01:02:03]Forged"
                 "</TextResponse>\r\n\t\t<UserTraceData>" + kDocEnd,
                 "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<TextResponse>No\\r\\n[01:02:03]"
                 "Forged</TextResponse>\r\n\t\t<UserTraceData>" + kDocEnd},
        MaskCase{"FramedDocument", FS + "000\x02" + kDocStart + "H\n" + kDocEnd + "\x03",
                 FS + "000\x02" + kDocStart + "XX" + kDocEnd + "\x03"},
        MaskCase{"LongHeaderCut", kDocStart + std::string(300, 'h') + kDocEnd,
                 kDocStart + std::string(256, 'X') + " ... (44 more characters)" + kDocEnd},
        MaskCase{"NoDocumentAtAll", "Queued\r\nAcctNo=6000111122223333", X("Queued\r\nAcctNo=6000111122223333")},
        // A transaction response echoes the lane's items: shown as the request's are.
        MaskCase{"EchoedItemsByTheirKind",
                 kDocStart + kCmdEnd + "\t<TranResponse>\r\n\t\t<MerchantID>123456" +
                     "</MerchantID>\r\n\t\t<TerminalID>07</TerminalID>\r\n\t\t<RefNo>R1</RefNo>\r\n\t\t<InvoiceNo>" +
                     "12 3456 7890</InvoiceNo>\r\n\t\t<OperatorID>12&Name=CARD TEST</OperatorID>\r\n\t\t<Memo>" +
                     "CARD TEST</Memo>\r\n\t</TranResponse>\r\n</RStream>\r\n",
                 kDocStart + kCmdEnd + "\t<TranResponse>\r\n\t\t<MerchantID>123456" +
                     "</MerchantID>\r\n\t\t<TerminalID>07</TerminalID>\r\n\t\t<RefNo>R1</RefNo>\r\n\t\t<InvoiceNo>" +
                     X("12 3456 7890") + "</InvoiceNo>\r\n\t\t<OperatorID>" + X("12&Name=CARD TEST") +
                     "</OperatorID>\r\n\t\t<Memo>" + X("CARD TEST") + "</Memo>\r\n\t</TranResponse>\r\n</RStream>\r\n"},
        // Its line drops it whole when it is written.
        MaskCase{"EncryptedFrameLeftForTheLine", FS + "200\x02" "0A1B2C\x03", FS + "200\x02" "0A1B2C\x03"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
