/*
 * Checks the text side of qvString: searching, counting, comparing, trimming, replacing,
 * splitting, padding, filling, inserting and extracting. Most tests walk a table of literal cases,
 * build a fresh qvString from each row, call one method and compare both the return value and the
 * bytes left behind. Results go through Bytes or Texts first, so comparisons cover the full
 * length, including NUL bytes. The edge rows matter as much as the plain ones: empty text, empty
 * pattern, positions behind the end, and limits of zero or npos.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utility/qvString.h"

namespace {

// It serves both ways in these tests: as a result it means nothing was found, and as an argument
// it means no limit, an open end or a start at the last character.
constexpr auto npos = qvString::npos;

// Copies by length instead of up to the first NUL. With c_str() alone, "ab\0cd!" would compare as
// "ab" and the NUL tests would pass on cut-off text.
std::string Bytes(const qvString& s)
{
    return std::string(s.c_str(), s.Length());
}

// Turns the pieces into std::string so that a whole list can be compared with an initializer list
// in one EXPECT_EQ.
std::vector<std::string> Texts(const std::vector<qvString>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(Bytes(s));
    return out;
}

} // namespace

// The occurrence number n counts from 1, so 0 finds nothing. With fromEnd the counting runs from
// the back, but the result is still a position from the front: "abXabYab" holds "ab" at 0, 3 and
// 6, so the first from the end is 6 and the third is 0.
TEST(qvStringFind, OccurrencesForwardAndBackward)
{
    struct Case {
        const char* text;
        qvString::size_type start;
        const char* pattern;
        bool caseSensitive;
        qvString::size_type n;
        bool fromEnd;
        qvString::size_type expected;
    };
    // Matches do not overlap. In "aaaa" the second "aa" is at 2, not 1, and a third does not
    // exist. Counting from the end pairs the characters from the back, which is why "aaa" gives 1
    // there. An empty pattern matches nowhere.
    const Case cases[] = {
        {"abXabYab", 0, "ab", true, 2, false, 3},
        {"abXabYab", 0, "ab", true, 2, true, 3},
        {"abXabYab", 0, "ab", true, 1, true, 6},
        {"abXabYab", 0, "ab", true, 3, true, 0},
        {"abXabYab", 0, "ab", true, 4, false, npos},
        {"abXabYab", 0, "ab", true, 4, true, npos},
        {"abXabYab", 0, "ab", true, 0, false, npos},
        {"abXabYab", 1, "ab", true, 1, false, 3},
        {"abXabYab", 1, "ab", true, 3, true, npos},   // the range starts behind the first
        {"aaaa", 0, "aa", true, 2, false, 2},
        {"aaaa", 0, "aa", true, 3, false, npos},
        {"aaaa", 0, "aa", true, 2, true, 0},
        {"aaa", 0, "aa", true, 1, true, 1},
        {"xab", 0, "AB", false, 1, false, 1},
        {"xab", 2, "AB", false, 1, false, npos},
        {"xab", 0, "AB", true, 1, false, npos},
        {"a.b.c", 0, ".", true, 2, false, 3},
        {"a.b.c", 0, ".", true, 1, true, 3},
        {"aXbx", 0, "x", false, 2, false, 3},
        {"abc", 3, "c", true, 1, false, npos},
        {"abc", 0, "", true, 1, false, npos},
        {"", 0, "a", true, 1, false, npos},
        {"ab", 0, "abc", true, 1, false, npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvString(c.text).Find(c.start, c.pattern, c.caseSensitive, c.n, c.fromEnd), c.expected)
            << c.text << " / " << c.pattern << " start " << c.start << " n " << c.n << " fromEnd " << c.fromEnd;
    // The short form takes the case flag as its second argument and searches from the start.
    EXPECT_EQ(qvString("zzab").Find("AB", false), 2u);
}

TEST(qvStringFind, NulBytesInTextAndPattern)
{
    // The explicit lengths keep the bytes behind a NUL; a plain literal would end at the first
    // one. The text is a, b, NUL, c, d, NUL, a, b, which puts "cd" at 3 and the second "ab" at 6.
    const qvString text("ab\0cd\0ab", 8);
    EXPECT_EQ(text.Find("cd"), 3u);                          // searching goes on past a NUL
    EXPECT_EQ(text.Find("ab", true, 2), 6u);
    EXPECT_EQ(text.Find(qvString("b\0c", 3)), 1u);         // the NUL is part of the pattern
    EXPECT_EQ(text.Find(qvString("ab\0x", 4)), npos);      // a prefix up to the NUL is no match
    EXPECT_EQ(text.Count(qvString("\0", 1)), 2u);
    qvString edit(text);
    // Only the NUL at 5 is followed by "ab", so one replacement is made and the NUL at 2 stays.
    // Eight bytes lose three and gain one, which leaves six.
    EXPECT_EQ(edit.Replace(qvString("\0ab", 3), "!"), 1u);
    EXPECT_EQ(Bytes(edit), std::string("ab\0cd!", 6));
}

TEST(qvStringFind, FindAllAndCount)
{
    // The 99 is there to show that FindAll appends: it must still be in front of the new positions
    // 1, 3 and 4 afterwards.
    std::vector<int> positions{99};
    EXPECT_EQ(qvString("a,b,,c").FindAll(",", positions), 3u);
    EXPECT_EQ(positions, (std::vector<int>{99, 1, 3, 4}));
    EXPECT_EQ(qvString("AbAB").FindAll("ab", positions, false), 2u);
    // An empty pattern reports no matches, where a naive search would match at every position.
    EXPECT_EQ(qvString("abc").FindAll("", positions), 0u);
    EXPECT_EQ(qvString("").FindAll("a", positions), 0u);

    // The 77 is a marker. Count writes the first position only when it finds something, so the
    // later search for "x" must leave the marker as it is.
    qvString::size_type first = 77;
    EXPECT_EQ(qvString("a,b,,c").Count(",", true, npos, &first), 3u);
    EXPECT_EQ(first, 1u);
    // The limit ends the count early: the text holds three commas, but only two are asked for.
    EXPECT_EQ(qvString("a,b,,c").Count(",", true, 2), 2u);
    first = 77;
    EXPECT_EQ(qvString("abc").Count("x", true, npos, &first), 0u);
    EXPECT_EQ(first, 77u);
    // Counting skips past each match, so "aaaa" holds "aa" twice and not three times.
    EXPECT_EQ(qvString("aaaa").Count("aa"), 2u);
    EXPECT_EQ(qvString("aAa").Count("A", false), 3u);
}

// Covers three related searches: for characters inside or outside a given set, for characters by
// class, and for set members at the two ends of the text.
TEST(qvStringFind, CharacterSetsAndClasses)
{
    const qvString ab(",ab");
    struct SetCase {
        const char* text;
        const char* set;
        qvString::size_type start;
        bool caseSensitive;
        bool fromEnd;
        bool oneOf;
        qvString::size_type expected;
    };
    // Searching backward, start is the highest position looked at: in "abc" from 1 the "a" at 0 is
    // found. With npos the search begins at the last character, so "ab  " gives 1 as the last
    // position that is not a space. A forward start behind the end finds nothing, and so does an
    // empty set.
    const SetCase sets[] = {
        {"a,b", " ,", 0, true, false, true, 1},
        {"a,b", " ,", npos, true, true, true, 1},
        {"a,b", " ,", 2, true, false, true, npos},
        {"ab  ", " ", npos, true, true, false, 1},
        {"ab  ", " ", 0, true, false, false, 0},
        {"   ", " ", 0, true, false, false, npos},
        {"xYz", "y", 0, false, false, true, 1},
        {"xYz", "y", 0, true, false, true, npos},
        {"abc", "", 0, true, false, true, npos},
        {"", "a", 0, true, false, true, npos},
        {"abc", "c", 5, true, false, true, npos},
        {"abc", "a", 1, true, true, true, 0},
    };
    for (const auto& c : sets) {
        const qvString t(c.text);
        // Both methods take the same arguments, so one table serves them and oneOf picks which is
        // called.
        const auto got = c.oneOf ? t.FindOneOf(c.set, c.start, c.caseSensitive, c.fromEnd)
                                 : t.FindNotOneOf(c.set, c.start, c.caseSensitive, c.fromEnd);
        EXPECT_EQ(got, c.expected) << c.text << " / " << c.set << " oneOf " << c.oneOf;
    }

    // The class argument is a bit mask, so classes can be joined with | as in 1 | 8 below. Start
    // and direction follow the rules of the set searches: a forward start at 10 is behind the end
    // of "ab12", and a backward search from 1 never reaches the digits.
    const qvString digits("ab12");
    EXPECT_EQ(digits.FindCharClass(2, 0), 2u);
    EXPECT_EQ(digits.FindCharClass(2, npos, true), 3u);
    EXPECT_EQ(digits.FindCharClass(2, 10), npos);
    EXPECT_EQ(digits.FindCharClass(2, 1, true), npos);
    EXPECT_EQ(digits.FindNotCharClass(16, 0), 2u);
    EXPECT_EQ(digits.FindNotCharClass(2, npos, true), 1u);
    EXPECT_EQ(qvString("ab C").FindCharClass(1 | 8, 0), 2u);
    EXPECT_EQ(qvString("\x01x").FindNotCharClass(32), 1u);
    // Bytes above 127 are in no class of the C locale; they must not be read as negative.
    EXPECT_EQ(qvString("\xFF\xE9" "a").FindCharClass(64), 2u);
    EXPECT_EQ(qvString("\xFF").FindNotCharClass(127), 0u);
    EXPECT_EQ(qvString().FindCharClass(127), npos);

    // The last argument chooses which ends to test and the result tells which of them matched,
    // with 1 for the first character and 2 for the last. "(x" asked with 3 therefore gives 1, and
    // an empty set gives 0.
    EXPECT_EQ(qvString("(x)").EdgeCharsIn("()", 3), 3u);
    EXPECT_EQ(qvString("(x").EdgeCharsIn("()", 3), 1u);
    EXPECT_EQ(qvString("(x)").EdgeCharsIn("()", 2), 2u);
    EXPECT_EQ(qvString("(x)").EdgeCharsIn("", 3), 0u);
    EXPECT_EQ(ab.EdgeCharsIn(",", 1), 1u);
}

TEST(qvStringFind, PrefixAndSuffixTests)
{
    struct Case {
        const char* text;
        const char* affix;
        bool caseSensitive;
        bool skipWhite;
        bool starts;
        bool ends;
    };
    // An empty affix matches only an empty text, so "abc" neither starts nor ends with "". White
    // space is skipped only at the end being tested: in front for StartsWith, behind for EndsWith.
    const Case cases[] = {
        {"", "", true, false, true, true},
        {"abc", "", true, false, false, false},
        {"abc", "AB", false, false, true, false},
        {"abc", "AB", true, false, false, false},
        {"  abc", "ab", true, true, true, false},
        {"  abc", "ab", true, false, false, false},
        {"abc  ", "bc", true, true, false, true},
        {"abc  ", "BC", false, true, false, true},
        {"abc", "abc", true, false, true, true},
        {"ab", "abc", true, false, false, false},
        {"   a", "abc", true, true, false, false},   // what remains is too short
    };
    for (const auto& c : cases) {
        const qvString t(c.text);
        EXPECT_EQ(t.StartsWith(c.affix, c.caseSensitive, c.skipWhite), c.starts) << '"' << c.text << "\" " << c.affix;
        EXPECT_EQ(t.EndsWith(c.affix, c.caseSensitive, c.skipWhite), c.ends) << '"' << c.text << "\" " << c.affix;
    }
}

TEST(qvStringFind, DigitsAndCompare)
{
    // DigitsFrom collects digits, passes over other characters and stops at a stop character:
    // "12a3/45" gives "123" from 0. Starting on the slash itself gives nothing, and so does
    // starting at the end of the text.
    EXPECT_EQ(Bytes(qvString("12a3/45").DigitsFrom(0, "/")), "123");
    EXPECT_EQ(Bytes(qvString("12a3/45").DigitsFrom(4, "/")), "");
    EXPECT_EQ(Bytes(qvString("12a3/45").DigitsFrom(5, "/")), "45");
    EXPECT_EQ(Bytes(qvString("12").DigitsFrom(2, "")), "");

    // Only the sign is fixed by the table. With prefix set, a text that is the beginning of the
    // other counts as equal, but not the other way round: "x" against "" stays greater. With trim
    // set, white space at the end does not count.
    struct Case { const char* a; const char* b; bool caseSensitive; bool prefix; bool trim; int sign; };
    const Case cases[] = {
        {"abc", "abcdef", true, true, false, 0},
        {"abc", "abcdef", true, false, false, -1},
        {"abcdef", "abc", true, false, false, 1},
        {"", "x", true, false, false, -1},
        {"x", "", true, true, false, 1},
        {"", "", true, false, false, 0},
        {"ABC", "abc", false, false, false, 0},
        {"ABC", "abc", true, false, false, -1},
        {"ABX", "abcdef", false, true, false, 1},
        {"abc  ", "abc", true, false, true, 0},
        {"abc  ", "abc", true, false, false, 1},
        {"\xE9", "a", true, false, false, 1},     // bytes compare as unsigned
        {"   ", "", true, false, true, 0},
    };
    for (const auto& c : cases) {
        const int got = qvString(c.a).Compare(qvString(c.b), c.caseSensitive, c.prefix, c.trim);
        // Reduces the result to -1, 0 or 1, so that a comparison returning some other positive or
        // negative number passes too.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        // The overload taking plain text has to agree with the one taking a qvString in every row.
        const int viaText = qvString(c.a).Compare(c.b, c.caseSensitive, c.prefix, c.trim);
        EXPECT_EQ((viaText > 0) - (viaText < 0), c.sign) << c.a << " vs " << c.b;
    }
    // The cast selects the plain-text overload. A null pointer is accepted and sorts before the
    // text.
    EXPECT_EQ(qvString("a").Compare(static_cast<const char*>(nullptr)), 1);
}

TEST(qvStringEdit, Trimming)
{
    struct Case { const char* text; const char* what; bool asSet; int side; const char* expected; };
    // side: -1 left, 1 right, 0 both
    const Case cases[] = {
        {"000123", "0", true, -1, "123"},
        {"000", "0", true, -1, ""},
        {"ababc", "ab", false, -1, "abc"},
        {"abcab", "ab", false, 1, "abc"},
        {"xyzyx", "xy", true, 0, "z"},
        {"abcab", "ab", false, 0, "c"},
        {"abc", "", true, 0, "abc"},
        {"abc", "x", false, 0, "abc"},
        {"", "a", true, 0, ""},
    };
    for (const auto& c : cases) {
        qvString s(c.text);
        if (c.side < 0)
            s.TrimLeft(c.what, c.asSet);
        else if (c.side > 0)
            s.TrimRight(c.what, c.asSet);
        else
            s.Trim(c.what, c.asSet);
        EXPECT_EQ(Bytes(s), c.expected) << c.text << " / " << c.what;
    }
    // Without arguments the trim methods remove white space, vertical tab and form feed included,
    // and a text of nothing else becomes empty.
    qvString blank("\t \r\n \v\f");
    blank.Trim();
    EXPECT_EQ(Bytes(blank), "");
    qvString word(" \tword\r\n");
    word.TrimLeft();
    EXPECT_EQ(Bytes(word), "word\r\n");
    word.TrimRight();
    EXPECT_EQ(Bytes(word), "word");
    // The static form returns the trimmed text as a new value and accepts the same set flag.
    EXPECT_EQ(Bytes(qvString::Trimmed("  x  ")), "x");
    EXPECT_EQ(Bytes(qvString::Trimmed("--x--", "-", true)), "x");
}

TEST(qvStringEdit, ReplaceTextAndCharacters)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        bool caseSensitive;
        qvString::size_type limit;
        qvString::size_type count;
        const char* expected;
    };
    // The search continues behind the inserted text, so replacing "a" by "aa" in "aaa" ends with
    // six letters instead of running on. A pattern equal to its replacement counts as 0 changes,
    // and so does a limit of 0 or an empty pattern.
    const Case cases[] = {
        {"abcab", "ab", "x", true, npos, 2, "xcx"},
        {"abcab", "ab", "x", true, 1, 1, "xcab"},
        {"aaa", "a", "aa", true, npos, 3, "aaaaaa"},
        {"abab", "ab", "ab", true, npos, 0, "abab"},
        {"aaaa", "aa", "b", true, npos, 2, "bb"},
        {"ABcab", "ab", "-", false, npos, 2, "-c-"},
        {"ABcab", "ab", "-", true, npos, 1, "ABc-"},
        {"a.b.c", ".", "", true, npos, 2, "abc"},
        {"a.b.c", ".", "/", true, 1, 1, "a/b.c"},
        {"aAa", "a", "b", false, npos, 3, "bbb"},
        {"abc", "", "x", true, npos, 0, "abc"},
        {"", "a", "x", true, npos, 0, ""},
        {"abc", "abcd", "x", true, npos, 0, "abc"},
        {"abab", "ab", "x", true, 0, 0, "abab"},
        {"ab", "ab", "abab", true, npos, 1, "abab"},
    };
    for (const auto& c : cases) {
        qvString s(c.text);
        EXPECT_EQ(s.Replace(c.pattern, c.replacement, c.caseSensitive, c.limit), c.count)
            << c.text << " " << c.pattern << "->" << c.replacement;
        EXPECT_EQ(Bytes(s), c.expected) << c.text << " " << c.pattern << "->" << c.replacement;
        // The static form must produce the same text as the edit in place; it does not report the
        // count.
        EXPECT_EQ(Bytes(qvString::Replaced(c.text, c.pattern, c.replacement, c.caseSensitive, c.limit)),
                  c.expected);
    }

    qvString chars("a-B-b-c");
    // Without case the capital B is the first match, and the limit of 1 keeps the later "b".
    EXPECT_EQ(chars.ReplaceChar('b', '+', false, 1), 1u);
    EXPECT_EQ(Bytes(chars), "a-+-b-c");
    EXPECT_EQ(chars.ReplaceChar('-', '-'), 0u);
    // A NUL is an ordinary replacement character: the length stays 7 and all three dashes change.
    EXPECT_EQ(chars.ReplaceChar('-', '\0'), 3u);
    EXPECT_EQ(Bytes(chars), std::string("a\0+\0b\0c", 7));
    EXPECT_EQ(Bytes(qvString::Replaced("x.y", '.', ',')), "x,y");
}

TEST(qvStringEdit, SplitPieces)
{
    struct Case {
        const char* text;
        const char* delimiters;
        bool trim;
        bool keepEmpty;
        std::vector<std::string> pieces;
    };
    // Each character of the delimiter text separates on its own, as ";|" shows. Trimming comes
    // before the test for empty pieces, so "a, " yields only "a" unless empty pieces are kept.
    // Empty text has no pieces at all, while a lone "," has one empty piece in front of it.
    const Case cases[] = {
        {"a,,b", ",", false, false, {"a", "b"}},
        {"a,,b", ",", false, true, {"a", "", "b"}},
        {",a", ",", false, true, {"", "a"}},
        {",a", ",", false, false, {"a"}},
        {"a,b,", ",", false, false, {"a", "b"}},
        {"a,b,", ",", false, true, {"a", "b"}},   // a final delimiter ends the text
        {"a, ", ",", true, false, {"a"}},
        {"a, ", ",", true, true, {"a", ""}},
        {" a ; b |c", ";|", true, false, {"a", "b", "c"}},
        {" a ; b", ";", false, false, {" a ", " b"}},
        {"a,b", "", false, false, {"a,b"}},
        {"", ",", false, true, {}},
        {",", ",", false, true, {""}},
    };
    for (const auto& c : cases) {
        // The stale entry proves that Split replaces the contents of the list, unlike FindAll,
        // which appends.
        std::vector<qvString> pieces{qvString("stale")};
        const auto n = qvString(c.text).Split(c.delimiters, pieces, c.trim, c.keepEmpty);
        EXPECT_EQ(Texts(pieces), c.pieces) << '"' << c.text << "\" trim " << c.trim << " keep " << c.keepEmpty;
        EXPECT_EQ(n, c.pieces.size());
    }

    std::vector<qvString> runs{qvString("stale")};
    EXPECT_EQ(qvString("aabccc").SplitRuns(runs), 3u);
    EXPECT_EQ(Texts(runs), (std::vector<std::string>{"aa", "b", "ccc"}));
    EXPECT_EQ(qvString("").SplitRuns(runs), 0u);
    EXPECT_TRUE(runs.empty());
    // The text ends at the NUL for this method, so only the runs "x" and "y" are counted.
    EXPECT_EQ(qvString("xy\0zz", 5).SplitRuns(runs), 2u);
}

TEST(qvStringEdit, PadRepeatReverseFill)
{
    struct PadCase { const char* text; bool atFront; const char* fill; qvString::size_type width; const char* expected; };
    // The width is the wanted total length. The fill text is repeated and cut to fit: "abc" padded
    // to 6 with "xy" gets "xyx". A width already reached or an empty fill changes nothing.
    const PadCase pads[] = {
        {"7", true, "0", 3, "007"},
        {"abc", false, "xy", 6, "abcxyx"},
        {"abc", true, "xy", 3, "abc"},
        {"abc", true, "xy", 2, "abc"},
        {"abc", true, "", 9, "abc"},
        {"", false, "-", 2, "--"},
    };
    for (const auto& c : pads) {
        qvString s(c.text);
        s.Pad(c.atFront, c.fill, c.width);
        EXPECT_EQ(Bytes(s), c.expected);
    }

    qvString r("ab");
    r.Repeat(3);
    EXPECT_EQ(Bytes(r), "ababab");
    r.Repeat(0);
    EXPECT_EQ(Bytes(r), "");
    EXPECT_EQ(Bytes(qvString::Repeat("xy", 2)), "xyxy");
    // Two characters times npos / 2 is more than a string can hold, so the call has to throw
    // instead of working with a wrapped size.
    EXPECT_THROW(qvString::Repeat("xy", npos / 2), std::length_error);

    qvString rev("abc\0de", 6);
    rev.Reverse();
    // Only the part before the first NUL is turned round; the bytes behind it keep their place.
    EXPECT_EQ(Bytes(rev), std::string("cba\0de", 6));

    struct FillCase { qvString::size_type from; qvString::size_type to; const char* expected; };
    // The end is exclusive, so 1 to 3 covers "bc", and an end behind the text is cut back to it. A
    // start of npos fills everything, while a start at the length or an end before the start fills
    // nothing.
    const FillCase fills[] = {
        {npos, npos, "*****"}, {1, 3, "a**de"}, {2, npos, "ab***"}, {2, 99, "ab***"},
        {0, 5, "*****"},       {5, npos, "abcde"}, {3, 2, "abcde"},
    };
    for (const auto& c : fills) {
        qvString s("abcde");
        s.Fill('*', c.from, c.to);
        EXPECT_EQ(Bytes(s), c.expected) << c.from << ".." << c.to;
    }
}

TEST(qvStringEdit, InsertAndExtract)
{
    struct Case {
        const char* text;
        qvString::size_type pos;
        const char* other;
        qvString::size_type partStart;
        qvString::size_type partEnd;
        const char* expected;
    };
    // The part is taken from the inserted text with an exclusive end: 1 to 2 of "xyz" is "y".
    // Inserting at the length appends, but one position further leaves the text unchanged, as does
    // a part that starts behind the end.
    const Case cases[] = {
        {"ab", 1, "xyz", npos, npos, "axyzb"},
        {"ab", 1, "xyz", npos, 1, "axyzb"},   // no part start: the end is not used
        {"ab", 1, "xyz", 1, 2, "ayb"},
        {"ab", 1, "xyz", 1, npos, "ayzb"},
        {"ab", 1, "xyz", 1, 99, "ayzb"},
        {"ab", 1, "xyz", 5, npos, "ab"},
        {"ab", 1, "xyz", 2, 2, "ab"},
        {"ab", 2, "xyz", npos, npos, "abxyz"},
        {"ab", 3, "xyz", npos, npos, "ab"},
        {"ab", 0, "", npos, npos, "ab"},
    };
    for (const auto& c : cases) {
        qvString s(c.text);
        // Insert returns the new length, also when nothing was inserted.
        EXPECT_EQ(s.Insert(c.pos, c.other, c.partStart, c.partEnd), std::string(c.expected).size());
        EXPECT_EQ(Bytes(s), c.expected) << c.text << " at " << c.pos << " part " << c.partStart << ".." << c.partEnd;
    }

    // Extract removes the piece it returns, so these calls build on each other: "abcd" becomes
    // "ad", then "a", then empty. A start at the end gives empty text and changes nothing.
    qvString s("abcd");
    EXPECT_EQ(Bytes(s.Extract(1, 2)), "bc");
    EXPECT_EQ(Bytes(s), "ad");
    EXPECT_EQ(Bytes(s.Extract(1, npos)), "d");
    EXPECT_EQ(Bytes(s), "a");
    EXPECT_EQ(Bytes(s.Extract(1, 1)), "");
    EXPECT_EQ(Bytes(s), "a");
    EXPECT_EQ(Bytes(s.Extract(0, 50)), "a");
    EXPECT_EQ(Bytes(s), "");
}
