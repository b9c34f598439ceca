/*
 * Checks how qvIniFile reads and rewrites INI files, down to the exact bytes. The fixture's Ini
 * plants a file in a temporary folder and returns an object bound to its path; a test then calls
 * the object and compares returned values, collected pairs or the raw file. Reads after writes go
 * through the same object, which shows that it sees the new content. Refused input is judged
 * twice, by the exception text and by the file staying as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ThrownMessage.h"
#include "utility/qvException.h"
#include "utility/qvIniFile.h"

namespace {

class IniFixture : public ::testing::Test {
protected:
    // Reusing a name replaces the earlier file, as the loop over both line ends does with net.ini.
    qvIniFile Ini(const char* name, const std::string& bytes)
    {
        const std::string path = m_Tree.Path() + "/" + name;
        WriteFileBytes(path, bytes);
        return qvIniFile(qvString(path.c_str()));
    }
    std::string Path(const char* name) const { return m_Tree.Path() + "/" + name; }
    CTempFolder m_Tree{"qvini"};
};

// Used both as an empty default and as the quote argument of plain reads; kApostrophe in that
// place asks for quoted values.
const qvString kNone;
const qvString kApostrophe("'");

} // namespace

TEST_F(IniFixture, ReadsKeysWithEitherLineEnd)
{
    for (const char* eol : {"\r\n", "\n"}) {
        const std::string e = eol;
        // Port also stands in [Other] and Only in the section after [Net], so a search that
        // strayed out of [Net] would return 1 in place of the expected result.
        const qvIniFile ini = Ini("net.ini", "[Other]" + e + "Port=1" + e + "[Net]" + e +
                                                 "; comment" + e + "# another" + e + e +
                                                 "Port=9100" + e + "Spaced = 7" + e +
                                                 "Empty=" + e + "[Later]" + e + "Only=1" + e);
        // Po finds Port because a key matches by its beginning, while port does not because case
        // counts. The blank after the equals sign belongs to the value, and an empty value gives
        // the default just as an absent key does.
        struct Case {
            const char* key;
            const char* value;
        } cases[] = {{"Port", "9100"}, {"Po", "9100"},   {"port", "dflt"},
                     {"Spaced", " 7"}, {"Empty", "dflt"}, {"Only", "dflt"},
                     {"Missing", "dflt"}};
        for (const auto& c : cases)
            EXPECT_STREQ(ini.ReadKey(qvString("Net"), qvString(c.key), qvString("dflt"), kNone)
                             .c_str(),
                         c.value)
                << c.key << " with " << (e == "\n" ? "LF" : "CR LF");
        EXPECT_STREQ(ini.ReadKey(qvString("Gone"), qvString("Port"), qvString("d"), kNone).c_str(), "d");
    }
}

TEST_F(IniFixture, QuotedValuesAndBlockComments)
{
    const qvIniFile ini = Ini("q.ini",
                              "[M]\r\n"
                              "One='Hello /* note */ there'\r\n"
                              "Multi='first\r\n"
                              "middle\r\n"
                              "last' trailing\r\n"
                              "Open=/* not closed\r\n"
                              "still comment */ 'after'\r\n"
                              "Plain=no quotes at all\r\n");
    // Removing the comment in One leaves the blanks on both sides of it, hence two. In Multi the
    // first line break is dropped and the second kept. Open carries its comment over the line end
    // and finds the quoted text behind it. Plain has no quotes, so the default is returned.
    struct Case {
        const char* key;
        std::string value;
    } cases[] = {{"One", "Hello  there"},
                 {"Multi", "firstmiddle\r\nlast"},
                 {"Open", "after"},
                 {"Plain", "dflt"}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadKey(qvString("M"), qvString(c.key), qvString("dflt"), kApostrophe).Std(),
                  c.value)
            << c.key;
    // A quote that is still open at the end of the file gives the default, not the text gathered
    // so far.
    const qvIniFile never = Ini("never.ini", "[M]\r\nMsg='open\r\nand on\r\n");
    EXPECT_STREQ(never.ReadKey(qvString("M"), qvString("Msg"), qvString("dflt"), kApostrophe).c_str(),
                 "dflt");
}

TEST_F(IniFixture, SectionsAndLists)
{
    const qvIniFile ini = Ini("s.ini",
                              "[A]\r\nk1=v1\r\nk2=v2\r\nk1=again\r\nnoequals\r\nk3=\r\n"
                              "[ ]\r\n[]\r\n[B]\r\nx=y\r\n");
    std::map<qvString, qvString> map;
    ini.ReadSection(qvString("A"), map, kNone);
    // The map keeps the first of the two k1 entries. The line without an equals sign and k3 with
    // its empty value are left out. The size is asserted first because indexing the map would
    // insert an absent key.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_STREQ(map[qvString("k1")].c_str(), "v1");
    qvIniFile::PairList list;
    ini.ReadSection(qvString("A"), list, kNone);
    // The list form keeps file order and duplicates: v1, v2, again.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[2].second.c_str(), "again");

    std::vector<qvString> sections;
    ini.ListSections(sections);
    // A header holding one blank counts as a section of that name; the empty header is passed
    // over.
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_STREQ(sections[0].c_str(), "A");
    EXPECT_STREQ(sections[1].c_str(), " ");
    EXPECT_STREQ(sections[2].c_str(), "B");
}

TEST_F(IniFixture, WritesRoundTripAndKeepTheRest)
{
    const qvIniFile ini = Ini("w.ini", "; head\r\n[Net]\r\nPort=1\r\nHost=a\r\n[Keep]\r\nz=1\r\n");
    // An existing key is rewritten in its place, so Host still follows it.
    ini.WriteKey(qvString("Net"), qvString("Port"), qvString("9100"));
    // The section is found although its case differs. The key is new and goes to the end of that
    // section, ahead of [Keep].
    ini.WriteKey(qvString("NET"), qvString("timeout"), qvString("30"));
    // An unknown section is added at the end of the file.
    ini.WriteKey(qvString("New"), qvString("k"), qvString("v"));
    EXPECT_EQ(ReadFileBytes(Path("w.ini")),
              "; head\r\n[Net]\r\nPort=9100\r\nHost=a\r\ntimeout=30\r\n[Keep]\r\nz=1\r\n"
              "[New]\r\nk=v\r\n");
    EXPECT_STREQ(ini.ReadKey(qvString("Net"), qvString("Port"), kNone, kNone).c_str(), "9100");

    // The new pairs take the place of z=1, and the pair with the empty key is dropped, so two
    // remain.
    ini.WriteSection(qvString("Keep"), {{qvString("a"), qvString("1")},
                                        {qvString(), qvString("2")},
                                        {qvString("b"), qvString("3")}});
    qvIniFile::PairList list;
    ini.ReadSection(qvString("Keep"), list, kNone);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].first.c_str(), "a");
    EXPECT_STREQ(list[1].second.c_str(), "3");
    ini.WriteSection(qvString("Keep"), {});
    // The list still holds two entries here, so ReadSection has to empty it even when it finds
    // nothing.
    ini.ReadSection(qvString("Keep"), list, kNone);
    EXPECT_TRUE(list.empty());
    EXPECT_STREQ(ini.ReadKey(qvString("New"), qvString("k"), kNone, kNone).c_str(), "v");

    // A missing file is created by writing; LF files stay LF.
    const qvIniFile fresh(qvString(Path("fresh.ini").c_str()));
    // A file started from nothing gets CR LF line ends.
    fresh.WriteKey(qvString("S"), qvString("k"), qvString("v"));
    EXPECT_EQ(ReadFileBytes(Path("fresh.ini")), "[S]\r\nk=v\r\n");
    const qvIniFile lf = Ini("lf.ini", "[S]\nk=1\n");
    // The line end already used in the file is kept, so no CR appears.
    lf.WriteKey(qvString("S"), qvString("k"), qvString("2"));
    EXPECT_EQ(ReadFileBytes(Path("lf.ini")), "[S]\nk=2\n");
}

TEST_F(IniFixture, RefusesTextThatWouldAddKeys)
{
    const qvIniFile ini = Ini("r.ini", "[S]\r\nk=1\r\n");
    const std::string path = Path("r.ini");
    // Written as they stand, these would change the structure on the next read: a line break in a
    // value starts a line of its own, a=b would be read as key a, a bracket ends a header early,
    // and [T] as a key looks like a header.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {{"S", "k", "1\r\nadmin=yes"}, {"S", "k", "1\nx=y"}, {"S", "a=b", "1"},
                 {"S\r\n[T", "k", "1"},        {"S]x", "k", "1"},    {"S", "[T]", "1"},
                 {"S", "", "1"}};
    for (const auto& c : cases)
        EXPECT_EQ(ThrownMessage([&] { ini.WriteKey(qvString(c.section), qvString(c.key), qvString(c.value)); }),
                  std::string("Failed to write: ") + c.value + ", into INI file: " + path)
            << c.key;
    // One bad pair refuses the whole section, and the message names the section instead of a
    // value.
    EXPECT_EQ(ThrownMessage([&] { ini.WriteSection(qvString("S"), {{qvString("x"), qvString("1\r\ny=2")}}); }),
              "Failed to write section: S, into INI file: " + path);
    // Seven refused keys and one refused section later, the original bytes are still there.
    EXPECT_EQ(ReadFileBytes(path), "[S]\r\nk=1\r\n");
}

TEST_F(IniFixture, ArgumentChecks)
{
    // An object without a name and one whose file does not exist fail with different messages.
    const qvIniFile none;
    const qvIniFile missing(qvString(Path("missing.ini").c_str()));
    // This file exists and is well formed, so the errors raised through it come from the empty key
    // or section name.
    const qvIniFile ini = Ini("a.ini", "[S]\r\nk=1\r\n");
    std::vector<qvString> sections;
    struct Case {
        // The calls differ in method and arguments, so they are wrapped. They capture by reference
        // and therefore use the objects declared above.
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { none.ReadKey(qvString("S"), qvString("k"), kNone, kNone); }, "Filename cannot be empty."},
        {[&] { none.ListSections(sections); }, "Filename cannot be empty."},
        {[&] { none.WriteKey(qvString("S"), qvString("k"), qvString("v")); }, "Filename cannot be empty."},
        {[&] { ini.ReadKey(qvString("S"), qvString(), kNone, kNone); }, "Key name cannot be empty."},
        {[&] { ini.ReadKey(qvString(), qvString("k"), kNone, kNone); }, "Section name cannot be empty."},
        {[&] { ini.WriteSection(qvString(), {}); }, "Section name cannot be empty."},
        {[&] { missing.ReadKey(qvString("S"), qvString("k"), kNone, kNone); },
         "Cannot find INI file: (" + Path("missing.ini") + ")"},
        {[&] { missing.ListSections(sections); }, "Cannot find INI file: (" + Path("missing.ini") + ")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThrownMessage(c.call), c.message);
}
