/*
 * Pins down the byte layout of bitmap files at two levels: the info record made for a shape, and
 * the file written from such a record plus its image rows. Numbers are read back out of raw bytes
 * at fixed offsets, so a change of order, width or padding shows up at once. The write test goes
 * on with the same folder to show when a write is refused and that a refusal changes nothing on
 * disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "shell/BitmapFile.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

namespace {

// Joins four bytes, lowest first, so 2C 01 00 00 gives 300. The casts through uint8_t stop a char
// of 0x80 or more from spreading its sign over the higher bytes. The caller must make sure that at
// + 3 lies inside the string.
std::uint32_t At32(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST(BitmapFile, InfoRecordFollowsTheColourDepth)
{
    struct Case {
        std::uint16_t planes, bits;
        std::int32_t width;
        int colourClass;
        std::uint32_t rowBytes;
        std::uint32_t colours;
    };
    // The depth is rounded up to a class, and rows are counted with that class and padded to four
    // bytes: 10 pixels of 2 bits use class 4, so 40 bits are 5 bytes, padded to 8. Colours are two
    // to the power of the class below 24, and none from 24 up.
    const std::vector<Case> cases = {
        {1, 1, 33, 1, 8, 2},       {1, 2, 10, 4, 8, 16},     {1, 4, 10, 4, 8, 16},  {1, 8, 301, 8, 304, 256},
        {1, 16, 301, 16, 604, 65536}, {1, 24, 301, 24, 904, 0}, {1, 32, 300, 32, 1200, 0}, {2, 16, 10, 32, 40, 0},
        {1, 15, 3, 16, 8, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + "x" + std::to_string(c.bits) + " width " + std::to_string(c.width));
        const CBitmapShape shape{c.width, 7, c.planes, c.bits};
        EXPECT_EQ(ColourBitClass(shape), c.colourClass);
        EXPECT_EQ(BitmapRowBytes(shape), c.rowBytes);
        const std::vector<std::uint8_t> info = MakeBitmapInfo(shape);
        // Four bytes per colour follow the 40 fixed ones, so 256 colours make 1064. This must be
        // an ASSERT, as the reads below would run past a shorter record.
        ASSERT_EQ(info.size(), 40 + 4 * c.colours);
        const std::string bytes(info.begin(), info.end());
        EXPECT_EQ(At32(bytes, 0), 40u);
        EXPECT_EQ(At32(bytes, 4), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(At32(bytes, 8), 7u);
        EXPECT_EQ(bytes[12] | bytes[13] << 8, c.planes);
        // The record keeps the depth as given, not its class: 15 stays 15 although its class is
        // 16.
        EXPECT_EQ(bytes[14] | bytes[15] << 8, c.bits);
        EXPECT_EQ(At32(bytes, 16), 0u);
        EXPECT_EQ(At32(bytes, 20), c.rowBytes * 7);
        EXPECT_EQ(At32(bytes, 24), 0u);
        EXPECT_EQ(At32(bytes, 28), 0u);
        EXPECT_EQ(At32(bytes, 32), c.colours);
        EXPECT_EQ(At32(bytes, 36), 0u);
    }
    // An empty record is the refusal: for no width, for a negative height, and for an image of
    // 70000 x 70000 x 4 bytes, which no 32-bit size field can hold.
    EXPECT_TRUE(MakeBitmapInfo({0, 5, 1, 32}).empty());
    EXPECT_TRUE(MakeBitmapInfo({5, -1, 1, 32}).empty());
    EXPECT_TRUE(MakeBitmapInfo({70000, 70000, 1, 32}).empty());
}

TEST(BitmapFile, WritesHeaderInfoAndRowsIntoANewPrivateFile)
{
    CTempFolder folder("kvt-bmp");
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Path() + "/picture.tmp";
    const std::vector<std::uint8_t> info = MakeBitmapInfo({300, 200, 1, 32});
    std::vector<std::uint8_t> image(300 * 200 * 4, 0x5A);
    ASSERT_TRUE(WriteBitmapBytes(path, info, image));

    const std::string bytes = ReadFileBytes(path);
    // 14 header bytes and the 40-byte record make 54, as 32-bit images carry no colour table.
    ASSERT_EQ(bytes.size(), 54u + 300 * 200 * 4);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(At32(bytes, 2), 54u + 300 * 200 * 4);
    EXPECT_EQ(At32(bytes, 6), 0u);
    EXPECT_EQ(At32(bytes, 10), 54u);
    EXPECT_EQ(bytes.substr(14, 40), std::string(info.begin(), info.end()));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[54]), 0x5A);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is never written over, nor a file through a link.
    EXPECT_FALSE(WriteBitmapBytes(path, info, image));
    EXPECT_EQ(ReadFileBytes(path), bytes);
    const std::string link = folder.Path() + "/link.tmp";
    // The link's target does not exist, so a write that followed the link would create it.
    std::filesystem::create_symlink(folder.Path() + "/target", link);
    EXPECT_FALSE(WriteBitmapBytes(link, info, image));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/target"));

    // No file in a folder that is not there, none for an image of the wrong size.
    EXPECT_FALSE(WriteBitmapBytes(folder.Path() + "/missing/picture.tmp", info, image));
    EXPECT_FALSE(WriteBitmapBytes(folder.Path() + "/short.tmp", info, std::vector<std::uint8_t>(10)));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/short.tmp"));
}

} // namespace
