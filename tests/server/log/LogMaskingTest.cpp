/*
 * Four tables of text cases pin down how log text is cleaned before it is written. MaskLogLine is
 * run on a copy and rewrites it in place, while MaskRequestText, EscapeControlBytes and
 * MaskDocumentForLog hand back a new string. For each function a fixture, one TEST_P body and a
 * value list work together: the body feeds a case's line to the function and compares the result
 * with the expected text byte for byte. The cases share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/log/LogMasking.h"

namespace {

struct MaskCase {
    // Becomes the last part of the test's name, so it has to be unique within its list and made of
    // letters, digits or underscores, as googletest demands.
    const char* name;
    std::string line;
    std::string expected;
};

// Googletest finds this overload by argument-dependent lookup. Without it a failing case would be
// described by a dump of the struct's raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

// Empty on purpose: it ties the parameter type to one TEST_P. A value list runs through all tests
// of its fixture, so sharing one fixture would feed these lines to the other functions too.
class MaskLogLineTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskLogLineTest, RewritesLine)
{
    // GetParam returns a const reference, and MaskLogLine changes its argument, hence the copy.
    std::string line = GetParam().line;
    MaskLogLine(line);
    EXPECT_EQ(line, GetParam().expected);
}

// Kept as std::string so that + can join them to literals. Written inside a literal, "\x11"
// followed by 1234 would be read as one overlong hex escape.
const std::string FS = "\x1c", RS = "\x1e", US = "\x1f", B11 = "\x11", B12 = "\x12";

// A span runs from B11 to B12 or from RS to US and goes together with its markers: AB, span 1234,
// CD, span 99, EF becomes ABCDEF. A marker without its partner in the right order stays. Text from
// an FS up to " sent to" or " received from" becomes " Encrypted Msg ]", unless 000 follows the FS
// or no such peer text comes after it. Digit runs of 13 or more keep their last four, so
// 1234567890123 turns into nine X and 0123, while a run of 12 stays.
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
        MaskCase{"DigitRunsByLength", "123456789012 1234567890123 12345678901234567890123",
                 "123456789012 XXXXXXXXX0123 XXXXXXXXXXXXXXXXXXX0123"},
        MaskCase{"PlainFrameKept", "[" + FS + "000" + "\x02" + "<x/>" + "\x03" + "] sent to L",
                 "[" + FS + "000" + "\x02" + "<x/>" + "\x03" + "] sent to L"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

class MaskRequestTextTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskRequestTextTest, MasksCardFields)
{
    EXPECT_EQ(MaskRequestText(GetParam().line), GetParam().expected);
}

// Masks keep the length of what they hide. In Track2 the card part keeps its last four and
// everything after the = is hidden, so 2512101 becomes seven X; a card part of four or fewer, such
// as 12, stays. With AcctNo=CVVData=123 the last four of the outer value are =123, yet the inner
// key still hides the 123. For an unlisted key the value starts after the first =, so ab=cd gives
// five X.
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
        MaskCase{"KeyInsideAnotherValue", "AcctNo=CVVData=123", "AcctNo=XXXXXXX=XXX"},
        MaskCase{"SafeItemsShown", "TStream=Transaction" + FS + "TranCode=Sale" + FS + "Purchase=5.00" + FS +
                                       "InvoiceNo=17" + FS,
                 "TStream=Transaction" + FS + "TranCode=Sale" + FS + "Purchase=5.00" + FS + "InvoiceNo=17" + FS},
        // Only what is known to be safe is shown: holder data, PIN data, items of
        // other clients and keys in another letter case are not.
        MaskCase{"EveryOtherItemMaskedWhole",
                 "Track1=B6006491234567890^CARD/TEST^2912101" + FS + "PIN=4321" + FS + "Name=CARD TEST" + FS +
                     "Memo=hello" + FS + "acctno=1234" + FS + "=secret" + FS + "Zq7=ab=cd",
                 "Track1=" + std::string(35, 'X') + FS + "PIN=XXXX" + FS + "Name=XXXXXXXXX" + FS +
                     "Memo=XXXXX" + FS + "acctno=XXXX" + FS + "=XXXXXX" + FS + "Zq7=XXXXX"},
        // A safe item still cannot carry a card number, nor can a piece that is no item.
        MaskCase{"CardNumberInASafeItemOrTheHeader", "Lane 6006491234567890" + FS + "RefNo=4111111111111111",
                 "Lane XXXXXXXXXXXX7890" + FS + "RefNo=XXXXXXXXXXXX1111"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

class EscapeControlBytesTest : public testing::TestWithParam<MaskCase> {};

// A lane could otherwise start a forged log entry of its own with a line end.
TEST_P(EscapeControlBytesTest, EscapesWhatCouldEndALine)
{
    EXPECT_EQ(EscapeControlBytes(GetParam().line), GetParam().expected);
}

// The NUL case passes its length of 8, because a string built from the bare literal would stop
// after the x. The literal is split before the c since "\x1ec" would be read as a single escape.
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

// Line ends of the XML layout must survive while those inside the trace data are escaped, so the
// function has to tell the two apart.
TEST_P(MaskDocumentForLogTest, MasksTheHeaderAndKeepsOnlyTheLayoutsLineEnds)
{
    EXPECT_EQ(MaskDocumentForLog(GetParam().line), GetParam().expected);
}

// Ends right behind the opening UserTraceData tag, so that a case can put its header text between
// this and kDocEnd.
const std::string kDocStart = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<UserTraceData>";
const std::string kDocEnd = "</UserTraceData>\r\n\t</CmdResponse>\r\n</RStream>\r\n";

// A header of 300 characters is cut to 256 and the note counts the remaining 44. Text without the
// XML around it gets no layout exemption: its line end is escaped, and all sixteen digits are
// hidden instead of the first twelve.
INSTANTIATE_TEST_SUITE_P(
    Documents, MaskDocumentForLogTest,
    testing::Values(
        MaskCase{"LayoutStays", kDocStart + "Lane 4" + kDocEnd, kDocStart + "Lane 4" + kDocEnd},
        MaskCase{"HeaderWithCardData", kDocStart + "AcctNo=6000111122223333" + FS + "ExpDate=1229" + kDocEnd,
                 kDocStart + "AcctNo=XXXXXXXXXXXX3333" + FS + "ExpDate=XXXX" + kDocEnd},
        MaskCase{"HeaderWithALineEnd", kDocStart + "H\r\n----------\r\n[01:02:03]Forged" + kDocEnd,
                 kDocStart + "H\\r\\n----------\\r\\n[01:02:03]Forged" + kDocEnd},
        MaskCase{"FramedDocument", FS + "000\x02" + kDocStart + "H\n" + kDocEnd + "\x03",
                 FS + "000\x02" + kDocStart + "H\\n" + kDocEnd + "\x03"},
        MaskCase{"LongHeaderCut", kDocStart + std::string(300, 'h') + kDocEnd,
                 kDocStart + std::string(256, 'h') + " ... (44 more characters)" + kDocEnd},
        MaskCase{"NoDocumentAtAll", "Queued\r\nAcctNo=6000111122223333", "Queued\\r\\nAcctNo=XXXXXXXXXXXXXXXX"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
