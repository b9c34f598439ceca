/*
 * Checks how CHostReplyFrame sorts received bytes into states, and how the card masks hide account
 * numbers and expiry dates. The frame keeps the bytes unchanged in m_Text whatever state it finds.
 */
#include "server/net/CHostReplyFrame.h"
#include "server/engine/CardMasks.h"

#include <gtest/gtest.h>

namespace {

TEST(HostReplyFrame, Classifies)
{
    struct Case {
        std::string bytes;
        int state;
    };
    // Complete means a first byte of \x02 and a last byte of \x03; a stray x in front makes it
    // partial. Cancel is exactly two \x18, so one or three are partial.
    const Case cases[] = {
        {"\x02\x03", CHostReplyFrame::kComplete},
        {"\x02" "901\x1C" "0\x1C" "0\x03", CHostReplyFrame::kComplete},
        {"\x02", CHostReplyFrame::kPartial},
        {"\x03", CHostReplyFrame::kPartial},
        {"\x02" "901\x1C" "0", CHostReplyFrame::kPartial},
        {"x\x02\x03", CHostReplyFrame::kPartial},
        {"\x18\x18", CHostReplyFrame::kCancel},
        {"\x18\x18\x18", CHostReplyFrame::kPartial},
        {"\x18", CHostReplyFrame::kPartial},
    };
    for (const Case& c : cases) {
        CHostReplyFrame frame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(frame.m_State, c.state) << c.bytes.size();
        EXPECT_EQ(frame.m_Text, c.bytes);
    }
}

TEST(HostReplyFrame, EmptyInputLeavesTheStateAlone)
{
    CHostReplyFrame fresh;
    EXPECT_EQ(fresh.m_State, CHostReplyFrame::kEmpty);
    CHostReplyFrame none("", 0);
    EXPECT_EQ(none.m_State, CHostReplyFrame::kEmpty);

    CHostReplyFrame frame;
    frame.m_State = CHostReplyFrame::kWaiting;
    frame.m_Text = "old";
    // A length of 0 empties the text but leaves the state at kWaiting; Clear resets both.
    frame.Set("abc", 0);
    EXPECT_EQ(frame.m_State, CHostReplyFrame::kWaiting);
    EXPECT_EQ(frame.m_Text, "");

    frame.Set("\x02\x03", 2);
    frame.Clear();
    EXPECT_EQ(frame.m_State, CHostReplyFrame::kEmpty);
    EXPECT_EQ(frame.m_Text, "");
}

TEST(CardMasks, ShowNoCardDataInClear)
{
    EXPECT_EQ(MaskAccount("4111111111111111"), "XXXXXXXXXXXX1111");
    // Five digits give one X and the last four; four or fewer stay as they are.
    EXPECT_EQ(MaskAccount("12345"), "X2345");
    EXPECT_EQ(MaskAccount("1234"), "1234");
    EXPECT_EQ(MaskAccount(""), "");
    EXPECT_EQ(MaskExpDate("1229"), "XXXX");
    EXPECT_EQ(MaskExpDate("12"), "XX");
    EXPECT_EQ(MaskExpDate(""), "");
}

} // namespace
