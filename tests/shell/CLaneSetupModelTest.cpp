/*
 * Tests the model behind the lane setup list. It turns a list of lane ids split by dollar signs
 * into rows, takes their descriptions from the lanes file, saves one description at a time and
 * checks an edit before it is saved. Each test works on a lanes file in a folder of its own, and
 * the edit check needs no file at all. Notices are compared as whole texts, with an empty notice
 * meaning success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CLaneSetupModel.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

namespace {

// What the operator is shown, letter for letter.
const std::string kNoLaneIds = "No LaneId(s) stored.";
const std::string kLaneIdsMalformed = "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
const std::string kDescriptionTooLong = "Description is too long (50 chars max).";
const std::string kDescriptionCharacters =
    "Description may not hold line breaks, control characters or letters outside Western European.";
const std::string kLaneIdLength = "OLMS Lane IDs must be 1-8 digits.";

class LaneSetupModel : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string Path() const { return m_Folder.Path() + "/" + kLanesFileName; }

    CTempFolder m_Folder{"kvt-lanes"};
};

TEST_F(LaneSetupModel, RowsFollowTheLaneIdsWithTheFilesDescriptions)
{
    // The literal is split after \x1c because a hex escape takes in every hex digit that follows,
    // and the F of Front is one. Lane 555 is in the file but in none of the id lists, so it must
    // not turn up as a row.
    WriteFileBytes(Path(), "102\x1c" "Front\r\n555\x1c" "Not a lane any more\r\n");
    const CLaneSetupModel model{CLanesFile(Path())};
    struct Case {
        std::string laneIds;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string notice;
    };
    // One dollar sign at the end is accepted, but an empty id in the middle or a lone dollar sign
    // is not. One bad id refuses the whole list: 101 gets no row when 123456789, with nine digits,
    // stands beside it.
    const std::vector<Case> cases = {
        {"101$102$103", {{"101", ""}, {"102", "Front"}, {"103", ""}}, ""},
        {"0", {{"0", ""}}, ""},
        {"101$102$", {{"101", ""}, {"102", "Front"}}, ""},
        {"12345678$1", {{"12345678", ""}, {"1", ""}}, ""},
        {"", {}, kNoLaneIds},
        {"101$123456789", {}, kLaneIdsMalformed},
        {"101$$102", {}, kLaneIdsMalformed},
        {"$", {}, kLaneIdsMalformed},
    };
    for (const auto& c : cases) {
        // A refusal leaves the rows the list had.
        std::vector<CLaneRow> rows{{"kept", "row"}};
        std::string notice;
        EXPECT_EQ(model.BuildRows(c.laneIds, rows, notice), c.notice.empty()) << c.laneIds;
        EXPECT_EQ(notice, c.notice) << c.laneIds;
        if (!c.notice.empty()) {
            ASSERT_EQ(rows.size(), 1u) << c.laneIds;
            EXPECT_EQ(rows[0].laneId, "kept");
            continue;
        }
        // On success the earlier row is replaced, not added to. The size is asserted first because
        // the loop indexes both lists.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.laneIds;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].laneId, c.rows[i].first) << c.laneIds << " #" << i;
            EXPECT_EQ(rows[i].description, c.rows[i].second) << c.laneIds << " #" << i;
        }
    }
}

TEST_F(LaneSetupModel, SavingOneDescriptionKeepsEveryOtherLine)
{
    WriteFileBytes(Path(), "555\x1c" "Old lane\r\n102\x1c" "Front\r\n101\x1c" "Side\r\n");
    const CLaneSetupModel model{CLanesFile(Path())};
    ASSERT_TRUE(model.SaveDescription("102", "Back"));
    ASSERT_TRUE(model.SaveDescription("103", "New"));
    // The file comes back sorted by id, not in its old order of 555, 102, 101. Lane 103 had no
    // line and gains one, and 555 stays although nobody saved it.
    EXPECT_EQ(ReadFileBytes(Path()), "101\x1c" "Side\r\n102\x1c" "Back\r\n103\x1c" "New\r\n555\x1c" "Old lane\r\n");
}

TEST_F(LaneSetupModel, AFileThatCannotBeReadWholeIsNeverRewritten)
{
    std::string big;
    // Each line has 8 + 1 + 50 + 2 = 61 bytes, and the loop stops with the first line that takes
    // the file over the cap.
    for (int lane = 0; big.size() <= kLanesFileMaxBytes; ++lane)
        big += std::to_string(10000000 + lane) + "\x1c" + std::string(50, 'd') + "\r\n";
    WriteFileBytes(Path(), big);
    const CLaneSetupModel model{CLanesFile(Path())};
    // Saving rewrites the file from what was read. Going on after a partial read would therefore
    // lose every lane beyond the cap, so the save has to fail instead.
    EXPECT_FALSE(model.SaveDescription("102", "Back"));
    EXPECT_EQ(ReadFileBytes(Path()), big);
}

TEST(LaneEditCheck, RefusesWhatTheFileCannotHold)
{
    const std::u32string fifty(50, U'x');
    struct Case {
        std::u32string laneId;
        std::u32string description;
        std::string notice;
    };
    // The limit is 50 characters, not bytes, and an empty description is allowed. The euro sign,
    // curly quotes and U+0160 pass because Windows-1252 has bytes for them, while U+0100 has none.
    // U+0085 is refused as a control character, and 0x1C because it separates id and description
    // in the file.
    const std::vector<Case> cases = {
        {U"102", fifty, ""},
        {U"102", U"", ""},
        {U"102", U"Caf\u00e9 \u00ff ~", ""},
        {U"102", fifty + U"x", kDescriptionTooLong},
        // The length is told first, as the operator sees one thing at a time.
        {U"", fifty + U"x", kDescriptionTooLong},
        {U"102", U"Front\r\ndoor", kDescriptionCharacters},
        {U"102", U"Front\n", kDescriptionCharacters},
        {U"102", U"tab\there", kDescriptionCharacters},
        {U"102", U"fs\x1c", kDescriptionCharacters},
        {U"102", U"del\x7f", kDescriptionCharacters},
        {U"102", U"c1\u0085", kDescriptionCharacters},
        {U"102", U"euro \u20ac \u201cquoted\u201d \u0160", ""},
        {U"102", U"\u0100", kDescriptionCharacters},
        {U"102", U"\u4e2d", kDescriptionCharacters},
        {U"102", U"\U0001F600", kDescriptionCharacters},
        {U"", U"Front", kLaneIdLength},
        {U"123456789", U"Front", kLaneIdLength},
        {U"12345678", U"Front", ""},
    };
    // Only the sizes are printed, as a u32string has no stream output.
    for (const auto& c : cases)
        EXPECT_EQ(CLaneSetupModel::CheckLaneEdit(c.laneId, c.description), c.notice)
            << c.laneId.size() << " / " << c.description.size();
}

} // namespace
