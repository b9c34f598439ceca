/*
 * Checks qvFile and qvTempFile on real files below a temporary folder owned by the test fixture. A
 * test plants bytes with WriteFileBytes, works on them through the class, and compares the outcome
 * with ReadFileBytes or with the returned text. Failures are compared by the exact text of the
 * thrown exception. The limit test for ReadLine rests on two helpers: Pieces collects what
 * successive calls return, and LineEnds turns the pieces into byte offsets, so runs with different
 * limits can be compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ThrownMessage.h"
#include "utility/qvEnvironment.h"
#include "utility/qvException.h"
#include "utility/qvFile.h"
#include "utility/qvFileSystem.h"
#include "utility/qvTempFile.h"

namespace {

// Some expected texts hold a null byte, so comparisons go through Std(); one on a C string would
// end at that byte.
std::string Text(const qvString& s)
{
    return s.Std();
}

class FileFixture : public ::testing::Test {
protected:
    // The name may include a folder, as in missing-folder/x; nothing is created here.
    std::string P(const char* name) const { return m_Tree.Path() + "/" + name; }
    CTempFolder m_Tree{"qvfile"};
};

} // namespace

TEST_F(FileFixture, WriteAppendsOrOverwrites)
{
    {
        qvFile file(qvString(P("w.txt").c_str()));
        // With false as third argument the file stays open, so the next write lands at offset 5
        // and the two together make 6 bytes.
        EXPECT_EQ(file.Write("hello", 5, false), 5u);
        EXPECT_EQ(file.Write("!", 1, false), 1u); // same handle, current position
        file.Close();
    }
    EXPECT_EQ(ReadFileBytes(P("w.txt")), "hello!");

    // Without the second constructor argument an existing file is added to, so 6 bytes become 8.
    // Passing true to Write closes the handle, which is why no Close is needed before reading
    // back.
    qvFile append(qvString(P("w.txt").c_str()));
    append.Write("++", 2, true);
    EXPECT_FALSE(append.IsOpen());
    EXPECT_EQ(ReadFileBytes(P("w.txt")), "hello!++");

    // The second constructor argument makes the first write replace the old content: 8 bytes
    // become 3.
    qvFile replace(qvString(P("w.txt").c_str()), true);
    replace.Write("new", 3, true);
    EXPECT_EQ(ReadFileBytes(P("w.txt")), "new");

    // The parent folder does not exist. The constructor stands outside ThrownMessage because
    // opening, and so failing, is left to Write.
    qvFile bad(qvString(P("missing-folder/x").c_str()));
    EXPECT_EQ(ThrownMessage([&] { bad.Write("x", 1, true); }),
              "Failed to create/open file: (" + P("missing-folder/x") + ").");
    EXPECT_FALSE(bad.IsOpen());
}

TEST_F(FileFixture, ReadWholeOrPart)
{
    // The literal is split after the null because \056 would be read as one octal escape. The
    // length 10 (4 digits, the null, 5 digits) is passed since a plain C string would stop at the
    // null.
    WriteFileBytes(P("r.bin"), std::string("0123\0" "56789", 10));
    WriteFileBytes(P("empty"), "");
    struct Case {
        const char* name;
        // A negative maximum reads to the end; one beyond the file size, such as 100 for 10 bytes,
        // gives just what is there.
        long long maximum;
        std::string want;
    } cases[] = {{"r.bin", 3, "012"},
                 {"r.bin", -1, std::string("0123\0" "56789", 10)},
                 {"r.bin", 100, std::string("0123\0" "56789", 10)},
                 {"empty", -1, ""}};
    for (const auto& c : cases) {
        qvFile file(qvString(P(c.name).c_str()));
        // Starts non-empty so that the empty file shows Read replacing the old text and not merely
        // leaving it alone.
        qvString text("stale");
        EXPECT_EQ(file.Read(text, c.maximum, true), c.want.size());
        EXPECT_EQ(Text(text), c.want);
    }
    qvFile open(qvString(P("r.bin").c_str()));
    qvString text;
    // Takes 4 of the 10 bytes and keeps the handle, which leaves the null and 56789 for the next
    // read.
    open.Read(text, 4, false);
    EXPECT_TRUE(open.IsOpen());
    EXPECT_EQ(open.Read(text, -1, false), 6u); // the rest, from the current position
    EXPECT_TRUE(open.IsAtEnd());

    qvFile missing(qvString(P("nope").c_str()));
    EXPECT_EQ(ThrownMessage([&] { missing.Read(text, -1, false); }),
              "Failed to open file: (" + P("nope") + ").");
}

TEST_F(FileFixture, ReadLineWithEndOfLineTexts)
{
    WriteFileBytes(P("lines"), "ab\r\ncd");
    qvFile file(qvString(P("lines").c_str()));
    const qvString crlf("\r\n");
    qvString line;
    // After the last line one call gives an empty text, and the call after that starts again at
    // the first line.
    const char* want[] = {"ab\r\n", "cd", "", "ab\r\n", "cd", ""};
    for (const char* w : want) {
        file.ReadLine(line, crlf);
        EXPECT_EQ(Text(line), w);
    }

    // CR CR LF: the second CR drops the match and does not start a new one.
    WriteFileBytes(P("crcrlf"), "x\r\r\ny\r\nz");
    qvFile second(qvString(P("crcrlf").c_str()));
    // The LF at offset 3 therefore ends nothing, and the first line runs on to the pair after y, 7
    // bytes in all.
    second.ReadLine(line, crlf);
    EXPECT_EQ(Text(line), "x\r\r\ny\r\n");
    second.ReadLine(line, crlf);
    EXPECT_EQ(Text(line), "z");

    // LF-only files read as one line under CR LF.
    WriteFileBytes(P("lf"), "a\nb\n");
    qvFile lf(qvString(P("lf").c_str()));
    lf.ReadLine(line, crlf);
    EXPECT_EQ(Text(line), "a\nb\n");
    // Needs its own object, as lf has already read through the whole file.
    qvFile lfByLf(qvString(P("lf").c_str()));
    lfByLf.ReadLine(line, qvString("\n"));
    EXPECT_EQ(Text(line), "a\n");

    // The path names an existing file, so the exception can come only from the argument check.
    qvFile empty(qvString(P("lines").c_str()));
    EXPECT_EQ(ThrownMessage([&] { empty.ReadLine(line, qvString()); }),
              "The end of line (EOL) parameter cannot be empty.");
    EXPECT_FALSE(empty.IsOpen()); // thrown before the file was touched

    WriteFileBytes(P("nothing"), "");
    qvFile nothing(qvString(P("nothing").c_str()));
    EXPECT_EQ(nothing.ReadLine(line, crlf), 0u);
}

TEST_F(FileFixture, LongLinesAndLimits)
{
    // 9002 bytes span more than two blocks of 4096, so the line has to be put together from
    // several reads.
    const std::string longLine = std::string(9000, 'x') + "\r\n";
    WriteFileBytes(P("long"), longLine + "tail");
    qvFile file(qvString(P("long").c_str()));
    qvString line;
    EXPECT_EQ(file.ReadLine(line, qvString("\r\n")), longLine.size());
    EXPECT_EQ(Text(line), longLine);
    file.ReadLine(line, qvString("\r\n"));
    EXPECT_EQ(Text(line), "tail");

    // An end-of-line text split across two blocks is still found.
    const std::string split = std::string(4095, 'y') + "\r\nnext";
    // The CR is at offset 4095, the last byte of the first 4096-byte block, and the LF is the
    // first byte of the next. The line is 4095 + 2 = 4097 bytes.
    WriteFileBytes(P("split"), split);
    qvFile across(qvString(P("split").c_str()));
    across.ReadLine(line, qvString("\r\n"));
    EXPECT_EQ(line.Length(), 4097u);
    across.ReadLine(line, qvString("\r\n"));
    EXPECT_EQ(Text(line), "next");

    WriteFileBytes(P("limited"), "0123456789abcdefghij\r\n");
    qvFile limited(qvString(P("limited").c_str()));
    // The line has 20 characters before its ending, so two reads of 10 use them up and the third
    // finds the bare CR LF.
    limited.ReadLine(line, qvString("\r\n"), 10);
    EXPECT_EQ(Text(line), "0123456789");
    limited.ReadLine(line, qvString("\r\n"), 10);
    EXPECT_EQ(Text(line), "abcdefghij");
    limited.ReadLine(line, qvString("\r\n"));
    EXPECT_EQ(Text(line), "\r\n");
    EXPECT_EQ(limited.ReadLine(line, qvString("\r\n"), 0), 0u);
}

namespace {

// The pieces ReadLine hands out until the empty text that ends the file.
std::vector<std::string> Pieces(const std::string& path, const std::string& eol, std::uint32_t limit)
{
    qvFile file(qvString(path.c_str()));
    std::vector<std::string> pieces;
    qvString piece;
    // The loop must stop at the first 0, because a further ReadLine would begin the file again.
    // The count of pieces bounds the loop should that 0 not come.
    while (pieces.size() < 100000 && file.ReadLine(piece, qvString(eol.c_str()), limit) > 0)
        pieces.push_back(piece.Std());
    return pieces;
}

// Where lines end: after each piece that ends with the end-of-line text.
std::vector<std::size_t> LineEnds(const std::vector<std::string>& pieces, const std::string& eol)
{
    std::vector<std::size_t> ends;
    // Running offset over the pieces. For abc CR LF def CR LF the ends are 5 and 10, however the
    // text before them was cut.
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        at += piece.size();
        // The size test comes first because the unsigned subtraction would wrap for a piece
        // shorter than the ending.
        if (piece.size() >= eol.size() && piece.compare(piece.size() - eol.size(), eol.size(), eol) == 0)
            ends.push_back(at);
    }
    return ends;
}

} // namespace

TEST_F(FileFixture, ALimitNeverSplitsALineEnding)
{
    struct Case {
        std::string content;
        std::string eol;
    } cases[] = {
        {"abc\r\ndef\r\n", "\r\n"},
        {"a\r\n\r\nbc\r\nd", "\r\n"},
        {"one<END>two<END>three", "<END>"},
        {"<E>x<E><E>", "<E>"},
        {std::string(4094, 'x') + "\r\ntail\r\n", "\r\n"},   // an ending across two blocks
        {std::string(4095, 'x') + "\r\ntail\r\n", "\r\n"},
    };
    for (const auto& c : cases) {
        const std::string path = P("lines");
        WriteFileBytes(path, c.content);
        // The largest 32-bit value serves as no limit, and its line ends are the measure for the
        // limited runs below.
        const std::vector<std::size_t> want = LineEnds(Pieces(path, c.eol, static_cast<std::uint32_t>(-1)), c.eol);
        for (std::uint32_t limit = 1; limit <= c.content.size() + 1; ++limit) {
            // The long contents are 4102 and 4103 bytes, so limits 9 to 4087 are skipped while 1
            // to 8 and 4088 upwards still run.
            if (c.content.size() > 100 && limit % 4096 > 8 && limit % 4096 < 4088)
                continue;   // only the limits near a block edge matter for the long lines
            SCOPED_TRACE(testing::Message() << c.content.substr(0, 20) << " limit " << limit);
            const std::vector<std::string> pieces = Pieces(path, c.eol, limit);
            // With limit 1 and CR LF a piece may have 1 + 2 - 1 = 2 bytes, so the pair comes out
            // together; with <END> it may have 5.
            std::string whole;
            for (const auto& piece : pieces) {
                whole += piece;
                // At most the rest of an end-of-line text past the limit.
                EXPECT_LE(piece.size(), limit + c.eol.size() - 1);
            }
            EXPECT_EQ(whole, c.content);
            // An ending cut across two pieces would be missed by LineEnds, and its offset would be
            // absent here.
            EXPECT_EQ(LineEnds(pieces, c.eol), want);
        }
    }
}

TEST_F(FileFixture, SeeksTruncateAndClose)
{
    WriteFileBytes(P("s"), "one\r\ntwo\r\n");
    qvFile file(qvString(P("s").c_str()));
    EXPECT_TRUE(file.IsAtStart());
    EXPECT_FALSE(file.IsAtEnd());
    file.SeekToEnd();
    EXPECT_TRUE(file.IsAtEnd());
    qvString line;
    EXPECT_EQ(file.ReadLine(line, qvString("\r\n")), 0u);
    file.SeekToStart();
    EXPECT_TRUE(file.IsAtStart());
    file.ReadLine(line, qvString("\r\n"));
    EXPECT_EQ(Text(line), "one\r\n");
    // A handle opened for reading cannot cut the file.
    EXPECT_EQ(ThrownMessage([&] { file.Truncate(); }), "Failed to truncate file: (" + P("s") + ").");
    file.Close();
    EXPECT_TRUE(file.Path().IsEmpty());
    qvFile writer(qvString(P("s").c_str()));
    writer.Write("three", 5, false);
    // Empties the whole file, including the two lines that were there before this writer added its
    // 5 bytes.
    writer.Truncate();
    EXPECT_EQ(ReadFileBytes(P("s")), "");

    WriteFileBytes(P("gone"), "x");
    // The third constructor argument asks for the file to be deleted on Close.
    qvFile temp(qvString(P("gone").c_str()), false, true);
    temp.Read(line, -1, false);
    temp.Close();
    EXPECT_FALSE(FileExists(qvString(P("gone").c_str())));
    ::mkdir(P("folder").c_str(), 0700);
    // The same flag does not remove a folder.
    qvFile folder(qvString(P("folder").c_str()), false, true);
    folder.Close();
    EXPECT_TRUE(FolderExists(qvString(P("folder").c_str())));
}

TEST_F(FileFixture, TempFilesArePrivateAndNamedAsAsked)
{
    // Set before the first Create so that the files land in the test's own tree. Being declared
    // before temp, it is also destroyed after it.
    const CScopedEnvironment tmp("TMPDIR", m_Tree.Path().c_str());
    qvTempFile temp;
    const std::string plain = Text(temp.Create(qvString()));
    EXPECT_EQ(plain.substr(plain.size() - 4), ".tmp");
    // GetName(false) gives the last path component with its extension, without the folder.
    EXPECT_EQ(Text(temp.GetName(false)).substr(0, 2), "qv");
    EXPECT_EQ(Text(temp.GetName(false)), plain.substr(plain.rfind('/') + 1));
    struct stat info {};
    ASSERT_EQ(::stat(plain.c_str(), &info), 0);
    // The mask drops the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Case {
        const char* extension;
        const char* ending;
    } cases[] = {{"txt", ".tmp.txt"}, {".bmp", ".tmp.bmp"}, {"TMP", ".tmp"}, {"tmp", ".tmp"}};
    // The extension may come with or without its dot. TMP is asked for in capitals but expected as
    // .tmp.
    for (const auto& c : cases) {
        const std::string name = Text(temp.Create(qvString(c.extension)));
        const std::string ending = c.ending;
        EXPECT_EQ(name.substr(name.size() - ending.size()), ending) << c.extension;
        EXPECT_TRUE(FileExists(qvString(name.c_str()))) << c.extension;
    }
    // Copied now, because CreateWithData puts a new name into m_FileName and deletes this file.
    const std::string previous = Text(temp.m_FileName);
    const std::string withData = Text(temp.CreateWithData("abc\0d", 5, qvString("dat")));
    EXPECT_FALSE(FileExists(qvString(previous.c_str()))); // the old one went
    EXPECT_EQ(temp.ReadAll(), 5u);
    EXPECT_EQ(std::string(temp.Data(), temp.Size()), std::string("abc\0d", 5));
    EXPECT_EQ(ReadFileBytes(withData), std::string("abc\0d", 5));

    // Release deletes the file and empties the name, so the following ReadAll fails on the name
    // before looking for any file.
    temp.Release();
    EXPECT_FALSE(FileExists(qvString(withData.c_str())));
    EXPECT_EQ(ThrownMessage([&] { temp.ReadAll(); }), "Filename variable \"m_FileName\" is empty.");
    temp.m_FileName = qvString(P("missing").c_str());
    EXPECT_EQ(ThrownMessage([&] { temp.ReadAll(); }), "Cannot find file: (" + P("missing") + ")");
    // Cleared so that temp is not destroyed while holding a name it did not create.
    temp.m_FileName.Clear();

    std::string kept;
    {
        qvTempFile scoped;
        // The name is copied out because scoped, whose destructor deletes the file, is gone when
        // it is checked.
        kept = Text(scoped.Create(qvString("x")));
    }
    EXPECT_FALSE(FileExists(qvString(kept.c_str())));
}
