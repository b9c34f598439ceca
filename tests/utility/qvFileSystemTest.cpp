/*
 * Exercises the file and folder helpers on a small tree that is built afresh for each fixture
 * test: sizes, times, copying, renaming, removal, listings, image checks and GUID text. Tests
 * prepare special states with direct system calls, such as links and fixed timestamps, then
 * compare the helpers' answers with what is really on disk. Failure is mostly a false, zero or
 * empty result, while the image check reports it by throwing. Listing calls append to the caller's
 * vector, so the tests clear or renew it where positions matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "utility/qvEnvironment.h"
#include "utility/qvException.h"
#include "utility/qvFileSystem.h"
#include "utility/qvSavedFolder.h"

namespace {

// Uses lstat, so a link counts as present in its own right even when its target is gone. The link
// tests need this to see whether the link itself was removed.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

qvString Q(const std::string& s)
{
    return qvString(s.c_str());
}

// The file lengths matter to the tests: a.txt holds 5 bytes and b.dat 10, and the size table
// expects those numbers.
class FileTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running. Without it an empty root
        // would turn P("sub") into /sub, outside the scratch tree.
        ASSERT_FALSE(m_Tree.Path().empty());
        m_Root = m_Tree.Path();
        ::mkdir((m_Root + "/sub").c_str(), 0700);
        WriteFileBytes(m_Root + "/a.txt", "hello");
        WriteFileBytes(m_Root + "/b.dat", "0123456789");
        WriteFileBytes(m_Root + "/sub/c.txt", "c");
    }
    std::string P(const char* name) const { return m_Root + "/" + name; }

    CTempFolder m_Tree{"qvfs"};
    std::string m_Root;
};

} // namespace

TEST_F(FileTree, TestsAndSizes)
{
    // Wildcards are resolved to a match first: *.dat reaches b.dat with its 10 bytes and su?
    // reaches the folder. Size 0 stands for a folder as well as for a missing path, so it does not
    // tell whether something exists.
    struct Case {
        std::string path;
        bool file;
        bool folder;
        std::uint32_t size;
    } cases[] = {
        {P("a.txt"), true, false, 5},     {P("sub"), false, true, 0},
        {P("*.dat"), true, false, 10},    {P("su?"), false, true, 0},
        {P("missing"), false, false, 0},  {"", false, false, 0},
        {P("*.none"), false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(Q(c.path)), c.file) << c.path;
        EXPECT_EQ(FolderExists(Q(c.path)), c.folder) << c.path;
        EXPECT_EQ(FileSizeOf(Q(c.path)), c.size) << c.path;
    }
}

TEST_F(FileTree, ReadOnlyAndTimes)
{
    EXPECT_FALSE(IsReadOnlyFile(Q(P("a.txt"))));
    EXPECT_TRUE(SetReadOnly(Q(P("a.txt")), true));
    EXPECT_TRUE(IsReadOnlyFile(Q(P("a.txt"))));
    EXPECT_TRUE(SetReadOnly(Q(P("a.txt")), false));
    EXPECT_FALSE(IsReadOnlyFile(Q(P("a.txt"))));
    // Folders are refused, even though the same call works on a file.
    EXPECT_FALSE(SetReadOnly(Q(P("sub")), true));

    // 2024-01-05 13:04:06 UTC is 1704459846 seconds after 1970.
    const timespec times[2] = {{1704459846, 0}, {1704459846, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P("b.dat").c_str(), times, 0), 0);
    // File times count 100-nanosecond steps from 1601, which lies 11644473600 seconds before 1970.
    // Here that makes 13348933446 seconds, or 133489334460000000 steps.
    const std::uint64_t want = (1704459846ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(FileTimeOf(Q(P("b.dat")), 2), want);
    EXPECT_EQ(FileTimeOf(Q(P("b.dat")), 1), want);
    EXPECT_EQ(FileTimeOf(Q(P("b.dat")), 3), 0u);
    EXPECT_EQ(FileTimeOf(Q(P("sub")), 2), 0u);
    EXPECT_EQ(FileTimeOf(Q(P("missing")), 2), 0u);

    std::uint16_t dosDate = 0, dosTime = 0;
    ASSERT_TRUE(FileDosTimeOf(Q(P("b.dat")), 2, &dosDate, &dosTime));
    // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: 44, 1
    // and 5 give 22565.
    EXPECT_EQ(dosDate, ((2024 - 1980) << 9) | (1 << 5) | 5);
    // DOS time stores seconds in steps of two, so 6 becomes 3, and an odd second could not be
    // kept. The hour is 13, as in UTC, so no local offset may be applied.
    EXPECT_EQ(dosTime, (13 << 11) | (4 << 5) | 3);
    EXPECT_FALSE(FileDosTimeOf(Q(P("b.dat")), 2, nullptr, &dosTime));

    qvDate date;
    ASSERT_TRUE(FileModifiedDate(Q(P("b.dat")), &date));
    EXPECT_STREQ(date.ToString().c_str(), "2024-01-05T13:04:06.000");
    EXPECT_FALSE(FileModifiedDate(Q(P("sub")), &date));
    EXPECT_FALSE(FileModifiedDate(Q(P("b.dat")), nullptr));

    const std::uint64_t now = NowFileTime(true);
    // The clock cannot be checked exactly, so being later than the fixed 2024 time has to do.
    EXPECT_GT(now, want);
    NowDosDateTime(&dosDate, &dosTime, true);
    EXPECT_GE(dosDate >> 9, 2024 - 1980);
}

TEST_F(FileTree, TimesAroundTheUnixEpochAreDates)
{
    // Unix times 0 and -1 are easily mistaken for "no time" or an error, yet they are valid
    // moments and must come through as dates.
    struct Case {
        std::int64_t seconds;
        const char* date;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000"},
        {1, "1970-01-01T00:00:01.000"},
        {-1, "1969-12-31T23:59:59.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, P("b.dat").c_str(), times, 0), 0);
        // The sum is made in signed arithmetic and converted afterwards: -1 gives 11644473599
        // seconds, which is positive and fits the unsigned type.
        const std::uint64_t want = static_cast<std::uint64_t>(c.seconds + 11644473600LL) * 10000000ULL;
        EXPECT_EQ(FileTimeOf(Q(P("b.dat")), 2), want);
        EXPECT_EQ(FileTimeOf(Q(P("b.dat")), 1), want);
        qvDate date;
        ASSERT_TRUE(FileModifiedDate(Q(P("b.dat")), &date));
        EXPECT_STREQ(date.ToString().c_str(), c.date);
        std::vector<qvFileEntry> entries;
        ASSERT_EQ(ListFolderEntries(Q(m_Root), Q("b.dat"), entries), 1u);
        EXPECT_TRUE(entries[0].LastWriteTime.IsSet());
    }
}

TEST_F(FileTree, CopyRenameRemove)
{
    EXPECT_TRUE(CopyFileTo(Q(P("a.txt")), Q(P("copy.txt")), false));
    EXPECT_EQ(ReadFileBytes(P("copy.txt")), "hello");
    // The last argument allows overwriting. A refused copy must also leave the target's old bytes
    // alone, hence the second read.
    EXPECT_FALSE(CopyFileTo(Q(P("b.dat")), Q(P("copy.txt")), false));
    EXPECT_EQ(ReadFileBytes(P("copy.txt")), "hello");
    EXPECT_TRUE(CopyFileTo(Q(P("b.dat")), Q(P("copy.txt")), true));
    EXPECT_EQ(ReadFileBytes(P("copy.txt")), "0123456789");
    EXPECT_FALSE(CopyFileTo(Q(P("missing")), Q(P("x")), true));
    // Onto itself, directly or through a link: refused, the file keeps its bytes.
    EXPECT_FALSE(CopyFileTo(Q(P("a.txt")), Q(P("a.txt")), true));
    ASSERT_EQ(::symlink(P("a.txt").c_str(), P("alias").c_str()), 0);
    EXPECT_FALSE(CopyFileTo(Q(P("a.txt")), Q(P("alias")), true));
    EXPECT_EQ(ReadFileBytes(P("a.txt")), "hello");

    EXPECT_FALSE(RenameFile(Q(P("a.txt")), Q("copy.txt"))); // exists already
    EXPECT_EQ(ReadFileBytes(P("copy.txt")), "0123456789");
    // The new name is a bare name within the same folder, so anything empty, made of dots alone or
    // holding either kind of separator is refused. Otherwise a rename could move the file
    // elsewhere. The file must survive the whole loop, because it is renamed properly afterwards.
    struct Bad {
        const char* name;
    } bad[] = {{""}, {"."}, {".."}, {"../escape.txt"}, {"sub/x.txt"}, {"a\\b"}};
    for (const auto& b : bad)
        EXPECT_FALSE(RenameFile(Q(P("a.txt")), Q(b.name))) << b.name;
    EXPECT_FALSE(Exists(m_Root + "/../escape.txt"));
    EXPECT_TRUE(RenameFile(Q(P("a.txt")), Q("renamed.txt")));
    EXPECT_FALSE(Exists(P("a.txt")));
    EXPECT_EQ(ReadFileBytes(P("renamed.txt")), "hello");

    // Folders are not removed by this call, and removing a file that is already gone counts as
    // failure.
    EXPECT_FALSE(RemoveFile(Q(P("sub"))));
    EXPECT_TRUE(RemoveFile(Q(P("renamed.txt"))));
    EXPECT_FALSE(RemoveFile(Q(P("renamed.txt"))));
}

TEST_F(FileTree, EmptyAndRemoveFoldersNeverFollowLinks)
{
    // A second scratch folder whose files must outlive everything below; links from the tree lead
    // into it.
    CTempFolder outside("qvout");
    WriteFileBytes(outside.Path() + "/keep.txt", "keep");
    ::mkdir((outside.Path() + "/inner").c_str(), 0700);
    WriteFileBytes(outside.Path() + "/inner/keep2.txt", "keep");
    // This link sits inside sub and is met by EmptyFolder, while file-link lies in the root and is
    // met later, when the whole tree is removed.
    ASSERT_EQ(::symlink(outside.Path().c_str(), P("sub/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside.Path() + "/keep.txt").c_str(), P("file-link").c_str()), 0);
    ::mkdir(P("sub/deeper").c_str(), 0700);
    WriteFileBytes(P("sub/deeper/d.txt"), "d");

    // A link given as the folder itself is not emptied.
    ASSERT_EQ(::symlink(outside.Path().c_str(), P("top-link").c_str()), 0);
    EXPECT_FALSE(EmptyFolder(Q(P("top-link"))));
    EXPECT_FALSE(RemoveFolder(Q(P("top-link")), false));

    // Everything below sub goes, nested folders included, but sub itself stays. The link inside is
    // deleted as a link, leaving its target's contents in place.
    EXPECT_TRUE(EmptyFolder(Q(P("sub"))));
    EXPECT_TRUE(Exists(P("sub")));
    EXPECT_FALSE(Exists(P("sub/c.txt")));
    EXPECT_FALSE(Exists(P("sub/deeper")));
    EXPECT_FALSE(Exists(P("sub/link-to-outside")));
    EXPECT_TRUE(Exists(outside.Path() + "/keep.txt"));
    EXPECT_TRUE(Exists(outside.Path() + "/inner/keep2.txt"));

    EXPECT_FALSE(RemoveFolder(Q(P("sub")), true)); // no recycle bin
    EXPECT_TRUE(Exists(P("sub")));
    // The root still holds file-link and top-link, so this removal runs into links to a file and
    // to a folder on its way.
    EXPECT_TRUE(RemoveFolder(Q(m_Root), false));
    EXPECT_FALSE(Exists(m_Root));
    EXPECT_TRUE(Exists(outside.Path() + "/keep.txt"));
    EXPECT_FALSE(EmptyFolder(qvString()));
    EXPECT_FALSE(RemoveFolder(qvString(), false));
    ::mkdir(m_Root.c_str(), 0700); // for the tree's own clean-up
}

TEST_F(FileTree, CreateFolderPath)
{
    // Missing parents are created along the way. Success means something new was made: repeating
    // the path gives false, while z below the existing sub/x is fine. A file in the middle of the
    // path makes it fail.
    EXPECT_TRUE(CreateFolderPath(Q(P("sub/x/y"))));
    EXPECT_TRUE(FolderExists(Q(P("sub/x/y"))));
    EXPECT_FALSE(CreateFolderPath(Q(P("sub/x/y"))));
    EXPECT_TRUE(CreateFolderPath(Q(P("sub/x/z"))));
    EXPECT_FALSE(CreateFolderPath(Q(P("a.txt/inside"))));
    EXPECT_FALSE(CreateFolderPath(qvString()));
}

TEST_F(FileTree, Listings)
{
    std::vector<qvFileEntry> entries;
    // The pattern *.* also matches sub, which has no dot. The three entries are a.txt, b.dat and
    // sub, so the dot entries are left out and c.txt one level down is not reached.
    ASSERT_EQ(ListFolderEntries(Q(m_Root), Q("*.*"), entries), 3u);
    // The system returns folder entries in no fixed order, so they are sorted before being checked
    // by position.
    std::sort(entries.begin(), entries.end(),
              [](const qvFileEntry& a, const qvFileEntry& b) { return a.Name < b.Name; });
    EXPECT_STREQ(entries[0].Name.c_str(), "a.txt");
    EXPECT_STREQ(entries[2].Name.c_str(), "sub");
    EXPECT_NE(entries[2].Attributes & qvAttrFolder, 0u);
    EXPECT_EQ(entries[0].Attributes & qvAttrFolder, 0u);
    EXPECT_TRUE(entries[0].LastWriteTime.IsSet());

    // Appends to what the list holds.
    EXPECT_EQ(ListFolder(Q(P("*.txt")), entries), 1u);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_STREQ(entries[3].Name.c_str(), "a.txt");
    EXPECT_EQ(ListFolderEntries(Q(P("missing")), Q("*"), entries), 0u);
    EXPECT_EQ(ListFolderEntries(Q(m_Root + "/"), qvString(), entries), 1u);

    ASSERT_EQ(::symlink(P("sub").c_str(), P("link").c_str()), 0);
    // Without this the link would be appended behind the earlier entries, and entries[0] would
    // still be a.txt.
    entries.clear();
    ASSERT_EQ(ListFolderEntries(Q(m_Root), Q("link"), entries), 1u);
    EXPECT_NE(entries[0].Attributes & qvAttrReparsePoint, 0u);
}

TEST_F(FileTree, ImageChecksGuidsAndVersions)
{
    // Builds the least that passes as a program: MZ at the start, the header offset 0x80 stored at
    // 0x3C, and the PE signature there. The magic number follows 24 bytes on, after the 4-byte
    // signature and the 20-byte file header, low byte first as 0x010B.
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = static_cast<char>(0x80);
    // The length is given explicitly because the signature ends in two zero bytes, which a plain
    // literal would lose.
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    image[0x80 + 24] = 0x0B;
    image[0x80 + 25] = 0x01;
    WriteFileBytes(P("good.exe"), image);
    WriteFileBytes(P("x.exe"), "this is text");
    WriteFileBytes(P("picture.png"), "not an image either");

    EXPECT_TRUE(CheckImageFile(Q(P("good.exe"))));
    // Plain text passes under a .png name but throws under .exe, so the name decides whether the
    // header is looked at.
    EXPECT_TRUE(CheckImageFile(Q(P("picture.png"))));
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "Filename cannot be empty."},
        {P("missing.exe"), "Cannot find file (" + P("missing.exe") + ")."},
        {P("x.exe"), P("x.exe") + " is not a valid Win32 application file format (not in "
                                  "correct \"Portable Executable\" format)."},
    };
    for (const auto& c : cases) {
        try {
            CheckImageFile(Q(c.path));
            // Records the failure and carries on, so the remaining rows are still tried.
            ADD_FAILURE() << "no throw for " << c.path;
        } catch (const qvException& e) {
            EXPECT_EQ(std::string(e.Message().c_str()), c.message);
        }
    }

    const std::string braced = NewGuidString('{', '}', '-').c_str();
    // 32 hex digits, 4 dashes and 2 braces make 38. The opening brace shifts the dashes by one,
    // putting the first at 9, behind 8 digits.
    ASSERT_EQ(braced.size(), 38u);
    EXPECT_EQ(braced.front(), '{');
    EXPECT_EQ(braced.back(), '}');
    for (std::size_t i : {9u, 14u, 19u, 24u})
        EXPECT_EQ(braced[i], '-');
    EXPECT_EQ(braced.find_first_of("abcdef"), std::string::npos);
    // A zero character leaves out the brace or dash it stands for, so only the 32 upper-case
    // digits remain.
    const std::string bare = NewGuidString('\0', '\0', '\0').c_str();
    ASSERT_EQ(bare.size(), 32u);
    EXPECT_EQ(bare.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(bare, std::string(NewGuidString('\0', '\0', '\0').c_str()));

    // The stale entry shows that the map is emptied even when the file has no version data to put
    // in it.
    std::map<qvString, qvString> info{{qvString("stale"), qvString("x")}};
    ReadVersionInfo(Q(P("good.exe")), info);
    EXPECT_TRUE(info.empty());
}

TEST_F(FileTree, ListFolderListsTheFolderOfItsPattern)
{
    // The current folder holds a match for every pattern, so listing it by mistake shows.
    qvSavedFolder here(Q(m_Root));
    // Restores the current folder on every way out, including the early return of a failed ASSERT.
    // It is declared after here and so destroyed before it, and before the fixture and its tree
    // go.
    struct Back {
        qvSavedFolder& folder;
        ~Back() { folder.Restore(); }
    } back{here};
    ASSERT_TRUE(here.Changed());
    struct Case {
        std::string path;
        std::vector<std::string> names;
    } cases[] = {
        {P("sub/*.dat"), {}},          // matches nothing in sub
        {P("s*"), {"sub"}},            // the first match is a folder
        {P("*.txt"), {"a.txt"}},
        {P("sub/*"), {"c.txt"}},
        {"*.dat", {"b.dat"}},          // no folder: the current one
        {P("missing/*.dat"), {}},
    };
    for (const auto& c : cases) {
        // A new list for each row, because ListFolder appends and earlier matches would spoil the
        // comparison.
        std::vector<qvFileEntry> entries;
        EXPECT_EQ(ListFolder(Q(c.path), entries), c.names.size()) << c.path;
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.Name.c_str());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.path;
    }
}
