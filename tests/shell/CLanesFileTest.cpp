/*
 * Tests the lanes file: one line per lane, made of the id, the byte 0x1C, the description and CR
 * LF. Most tests put exact bytes on disk and compare the map that is read, or write a map and
 * compare the bytes. A write replaces the whole file with the map it is given, so a caller has to
 * read first to keep the other lanes. Tests that expect a log line start the server environment
 * before they touch the file. The last test covers the conversion between file bytes and Unicode
 * text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <new>
#include <system_error>

#include "shell/CLanesFile.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestServerEnvironment.h"
#include "tests/support/FileBytes.h"

namespace fs = std::filesystem;

namespace {

class LanesFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const std::string& name) const { return m_Folder.Path() + "/" + name; }
    std::string Path() const { return PathOf(kLanesFileName); }
    // Lets a test show that no helper file stays behind. Directory order is not defined, so a
    // comparison with a list is only reliable for a single name.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_Folder.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    CTempFolder m_Folder{"kvt-lanes"};
};

TEST_F(LanesFile, ReadsTheLineForm)
{
    struct Case {
        const char* what;
        std::string bytes;
        CLaneDescriptions expected;
    };
    // The first 0x1C ends the id and later ones belong to the description. A CR is dropped only as
    // part of the line end, so the one inside A\rB is kept.
    const std::vector<Case> cases = {
        {"written by the Windows program", "101\x1c" "Front\r\n102\x1c" "Back door\r\n",
         {{"101", "Front"}, {"102", "Back door"}}},
        {"plain line feeds", "7\x1c" "A\n8\x1c" "B\n", {{"7", "A"}, {"8", "B"}}},
        {"last line without its end", "7\x1c" "A\r\n8\x1c" "B", {{"7", "A"}, {"8", "B"}}},
        {"an empty line is skipped", "7\x1c" "A\r\n\r\n8\x1c" "B\r\n", {{"7", "A"}, {"8", "B"}}},
        {"an empty first line", "\r\n7\x1c" "A\r\n", {{"7", "A"}}},
        {"a line without FS is skipped", "junk\r\n7\x1c" "A\r\n", {{"7", "A"}}},
        {"further FS belong to the description", "7\x1c" "A\x1c" "B\r\n", {{"7", "A\x1c" "B"}}},
        {"a later line wins", "7\x1c" "old\r\n7\x1c" "new\r\n", {{"7", "new"}}},
        {"an empty description", "7\x1c\r\n", {{"7", ""}}},
        {"8-bit characters stay", "9\x1c" "Caf\xe9\r\n", {{"9", "Caf\xe9"}}},
        {"a lone CR inside a line stays", "7\x1c" "A\rB\r\n", {{"7", "A\rB"}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Path(), c.bytes);
        // The stale entry proves that Read empties the map first; without that, the empty file
        // would still yield one lane.
        CLaneDescriptions map{{"stale", "entry"}};
        EXPECT_TRUE(CLanesFile(Path()).Read(map)) << c.what;
        EXPECT_EQ(map, c.expected) << c.what;
    }
}

TEST_F(LanesFile, MissingFileReadsEmptyAndUnreadableOneFails)
{
    // A missing file counts as an empty list and succeeds. A file that is there but cannot be read
    // fails, and the map is emptied in that case too.
    CLaneDescriptions map{{"stale", "entry"}};
    EXPECT_TRUE(CLanesFile(Path()).Read(map));
    EXPECT_TRUE(map.empty());

    // A folder of that name opens but cannot be read.
    fs::create_directory(Path());
    map = {{"stale", "entry"}};
    EXPECT_FALSE(CLanesFile(Path()).Read(map));
    EXPECT_TRUE(map.empty());
}

TEST_F(LanesFile, WritesEveryLaneWithCrLfAndReadsItBack)
{
    WriteFileBytes(Path(), "999\x1c" "Gone lane\r\n");
    const CLanesFile file(Path());
    CLaneDescriptions map;
    ASSERT_TRUE(file.Read(map));
    map["101"] = "Front";
    // An empty description still gets its line, so lane 102 is not lost on the next read.
    map["102"] = "";
    ASSERT_TRUE(file.Write(map));
    EXPECT_EQ(ReadFileBytes(Path()), "101\x1c" "Front\r\n102\x1c\r\n999\x1c" "Gone lane\r\n");

    CLaneDescriptions back;
    ASSERT_TRUE(file.Read(back));
    EXPECT_EQ(back, map);
    // Only the lanes file itself may remain in the folder after a write.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{kLanesFileName});
}

TEST_F(LanesFile, LeavesLineBreaksOutOfWhatItWrites)
{
    const CLanesFile file(Path());
    // Line breaks are taken out of descriptions, but a lane whose id holds CR, LF or 0x1C is left
    // out altogether. Written as it stands, the id 8, 0x1C, 1 would read back as lane 8 with a
    // description starting with 1, and replace the real one.
    ASSERT_TRUE(file.Write({{"7", "Front\r\ndoor"}, {"8", "B\nC"}, {"9", "after"},
                            {"7\r", "X"}, {"8\x1c" "1", "Y"}, {"\n", "Z"}}));
    EXPECT_EQ(ReadFileBytes(Path()), "7\x1c" "Frontdoor\r\n8\x1c" "BC\r\n9\x1c" "after\r\n");
}

TEST_F(LanesFile, FailedWriteLeavesTheOldFileByteForByte)
{
    const std::string old = "101\x1c" "Front\r\n";
    WriteFileBytes(Path(), old);
    CLaneDescriptions map;
    // 200 lines of 45 bytes make 9000, far more than the 512 allowed below.
    for (int i = 0; i < 200; ++i)
        map[std::to_string(1000 + i)] = "A description that makes the file grow";

    // The file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard one again.
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is lifted, since the limit holds for the
    // whole process and would also hit other files written meanwhile.
    const bool written = CLanesFile(Path()).Write(map);
    ::setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFileBytes(Path()), old);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{kLanesFileName});
}

TEST_F(LanesFile, FolderThatIsMissingIsSkippedSilently)
{
    const std::string path = PathOf("missing/" + std::string(kLanesFileName));
    // Success here does not mean that a file exists: without its folder the write is left out and
    // still returns true.
    EXPECT_TRUE(CLanesFile(path).Write({{"7", "A"}}));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LanesFile, ClearLeavesAnEmptyFile)
{
    const CLanesFile file(Path());
    // Clear creates the file if it is missing and otherwise cuts it to zero length; it does not
    // remove it.
    EXPECT_TRUE(file.Clear());
    EXPECT_TRUE(fs::exists(Path()));
    EXPECT_EQ(ReadFileBytes(Path()), "");

    WriteFileBytes(Path(), "101\x1c" "Front\r\n");
    EXPECT_TRUE(file.Clear());
    EXPECT_EQ(ReadFileBytes(Path()), "");
}

TEST_F(LanesFile, LinesNamingNoLaneAreSkippedAndLogged)
{
    ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error();
    WriteFileBytes(Path(), "7\x1c" "A\r\n\r\nno separator\r\n8\x1c" "B\r\n");
    CLaneDescriptions map;
    EXPECT_TRUE(CLanesFile(Path()).Read(map));
    EXPECT_EQ(map, (CLaneDescriptions{{"7", "A"}, {"8", "B"}}));
    EXPECT_TRUE(
        CTestServerEnvironment::WaitForLog("]Lanes File: 2 line(s) naming no lane skipped, the first at line 2\r\n"));
}

TEST_F(LanesFile, FileBeyondItsCapReadsOnlyTheWholeLinesWithinIt)
{
    ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error();
    const std::string line = "\x1c" + std::string(50, 'd') + "\r\n";
    std::string big;
    CLaneDescriptions within;
    // Each lane takes 8 + 53 = 61 bytes, so 1074 of them fill 65514 of the 65536 bytes. The 22
    // left over hold the next id, its separator and 13 letters, which would pass for a complete
    // lane if the cut line were kept.
    for (int lane = 10000000; big.size() + 8 + line.size() <= kLanesFileMaxBytes; ++lane) {
        big += std::to_string(lane) + line;
        within[std::to_string(lane)] = std::string(50, 'd');
    }
    // The cap falls inside the next line, and far more follows.
    big += "20000000" + line + std::string(4 * kLanesFileMaxBytes, 'x');
    WriteFileBytes(Path(), big);
    CLaneDescriptions map;
    EXPECT_FALSE(CLanesFile(Path()).Read(map));
    // The lanes within the cap are handed over although Read returned false, so a caller must look
    // at the result before writing the map back.
    EXPECT_EQ(map, within);
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
        "]Lanes File is larger than 65536 bytes - only the lines within them were read\r\n"));

    // Exactly at the cap is a whole file.
    WriteFileBytes(Path(), big.substr(0, kLanesFileMaxBytes - 2) + "\r\n");
    // 65534 bytes plus CR LF give exactly 65536, and the line that was cut now has a proper end.
    EXPECT_TRUE(CLanesFile(Path()).Read(map));
}

TEST_F(LanesFile, ExceptionsAreLoggedWithTheirKind)
{
    ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error();
    struct Case {
        const char* action;
        std::function<bool()> body;
        std::string line;
    };
    // A system_error is logged with a number, anything else as Unknown. The number is not the
    // errno value: on Linux EACCES is 13 but gives 5 here. The lambdas name their return type
    // because a body that only throws would be deduced as void and not fit the function type.
    const std::vector<Case> cases = {
        {"Reading", [] () -> bool { throw std::bad_alloc(); }, "Exception Reading Lanes File - Unknown"},
        {"Writing", [] () -> bool { throw 7; }, "Exception Writing Lanes File - Unknown"},
        {"Writing", [] () -> bool { throw std::system_error(ENOSPC, std::generic_category()); },
         "Exception Writing Lanes File 13"},
        {"Reading", [] () -> bool { throw std::system_error(EACCES, std::system_category()); },
         "Exception Reading Lanes File 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(CLanesFile::Guarded(c.action, c.body));
        EXPECT_TRUE(CTestServerEnvironment::WaitForLog("]" + c.line + "\r\n"));
    }
    EXPECT_TRUE(CLanesFile::Guarded("Reading", [] { return true; }));
}

TEST(LanesFileText, IsWindows1252)
{
    EXPECT_EQ(CLanesFile::Decode("Caf\xe9 \x80 \x8a\x9f \x93q\x94"), U"Caf\u00e9 \u20ac \u0160\u0178 \u201cq\u201d");
    // Bytes the code page leaves undefined.
    EXPECT_EQ(CLanesFile::Decode("a\x81\x8d\x8f\x90\x9d" "b"), U"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDb");

    std::string bytes;
    ASSERT_TRUE(CLanesFile::Encode(U"Caf\u00e9 \u20ac \u2014 \u00ff", bytes));
    EXPECT_EQ(bytes, "Caf\xe9 \x80 \x97 \xff");
    // Collects every byte from 0x20 to 0xFF except the five undefined ones, which decode to U+FFFD
    // and so could not come back as themselves.
    const std::string all = [] {
        std::string text;
        for (int c = 0x20; c <= 0xff; ++c)
            if (c != 0x81 && c != 0x8d && c != 0x8f && c != 0x90 && c != 0x9d)
                text += static_cast<char>(c);
        return text;
    }();
    ASSERT_TRUE(CLanesFile::Encode(CLanesFile::Decode(all), bytes));
    EXPECT_EQ(bytes, all);
    // Encode refuses the whole text over one character it cannot hold, rather than putting a
    // substitute in its place. U+0081 is refused as well, although a byte of that value exists.
    for (const std::u32string refused : {U"\u0100", U"\u0081", U"x\u4e2d", U"\U0001F600"})
        EXPECT_FALSE(CLanesFile::Encode(refused, bytes));
}

} // namespace
