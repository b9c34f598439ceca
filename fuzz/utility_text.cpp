// The utility library's conversions and text operations over any bytes: none may
// crash, read out of bounds or break what it promises about its result.
// Input: two parameter bytes, then text, pattern and replacement separated by 0x1F.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utility/qvString.h"

namespace {

// Drives the string class through conversions, searches, edits and printf-style formatting on
// fuzzer bytes, and aborts the process as soon as a checked property fails, which the fuzzer
// records as a crash. The entry point takes two parameter bytes, splits the rest into text,
// pattern and replacement, and hands them to four groups of checks in turn. The groups share no
// state, and edits work on copies of the text. Results are compared with the input, with another
// operation of the class or with the C library; calls cast to void only have to return without a
// fault.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The length is passed explicitly so that zero bytes inside the string survive; c_str() alone
// would end the copy at the first one.
std::string Bytes(const qvString& s)
{
    return std::string(s.c_str(), s.Length());
}

bool Blank(char c)
{
    return qvString::WhitespaceChars.Std().find(c) != std::string::npos;
}

void Conversions(const qvString& text, std::uint8_t p0, std::uint8_t p1)
{
    (void)text.ToLong();
    (void)text.ToULong();
    (void)text.ToInt();
    (void)text.ToInt32();
    (void)text.ToUInt32();
    (void)text.ToSize();
    (void)text.ToFloat();
    const double value = text.ToDouble();
    // A text accepted with true must also be accepted with false, except one that is empty or
    // starts with a zero byte.
    if (text.IsNumber(true))
        Check(text.IsNumber(false) || text.c_str()[0] == '\0');
    (void)text.IsTrue();

    const qvString money = qvString::FormatNumber(value, static_cast<std::uint16_t>(p0 % 24), (p1 & 1) != 0,
                                                  (p1 & 2) ? qvString(",") : qvString(), "$", "");
    // The largest double has 309 digits before the point, so even with a separator after every
    // three the result stays far below 1000.
    Check(money.Length() < 1000);

    qvString hex;
    qvString::HexText(text.c_str(), text.Length(), hex);
    // Two digits for each byte, zero bytes included: 3 bytes give 6 characters.
    Check(hex.Length() == 2 * text.Length());

    // Room for the 32 binary digits of a 32-bit value and the terminator.
    char digits[33];
    qvString::UIntToText(static_cast<std::uint32_t>(text.ToULong()), digits, p0 % 40);

    // Width and precision come from the parameter bytes. OR-ing in 0x20 keeps the %c argument from
    // being zero, so at least one character, two bars and one digit come out: p0 = p1 = 0 gives "|
    // |0", the minimum of 4 checked below.
    const qvString formatted = qvString::FromFormat("%*.*s|%c|%d", static_cast<int>(p0), static_cast<int>(p1),
                                                    text.c_str(), static_cast<int>(p0 | 0x20), static_cast<int>(p1));
    Check(formatted.Length() >= 4);

    qvString upper(text);
    upper.MakeUpper(p0);
    Check(upper.Length() == text.Length());
    // Only the case may have changed, so a comparison that ignores case must find both equal.
    Check(upper.Compare(text, false) == 0);
}

void Searches(const qvString& text, const qvString& pattern, std::uint8_t p0, std::uint8_t p1)
{
    const bool caseSensitive = (p1 & 4) == 0;
    // Runs from 1 to 4 and is never 0: p0 = 6 gives 3, with a start argument of 6.
    const qvString::size_type n = 1 + p0 % 4;
    for (const bool fromEnd : {false, true}) {
        const auto pos = text.Find(p0 % 8, pattern, caseSensitive, n, fromEnd);
        if (pos != qvString::npos) {
            // A hit must lie wholly inside the text. Its bytes are compared only in a
            // case-sensitive search, since otherwise they may rightly differ from the pattern.
            Check(pos + pattern.Length() <= text.Length());
            if (caseSensitive)
                Check(text.Std().compare(pos, pattern.Length(), pattern.Std()) == 0);
        }
    }
    std::vector<int> positions;
    // FindAll, Count and a plain Find must agree on the same pattern. The first position is read
    // only when there is a hit, as the list is empty otherwise.
    const auto all = text.FindAll(pattern, positions, caseSensitive);
    Check(all == positions.size());
    Check(all == text.Count(pattern, caseSensitive));
    Check(text.Find(pattern, caseSensitive, 1, false) ==
          (all == 0 ? qvString::npos : static_cast<qvString::size_type>(positions.front())));

    (void)text.FindOneOf(pattern, p0, caseSensitive, (p1 & 8) != 0);
    (void)text.FindNotOneOf(pattern, p0, caseSensitive, (p1 & 8) != 0);
    (void)text.FindCharClass(p1, p0 == 0xFF ? qvString::npos : p0, (p1 & 8) != 0);
    (void)text.FindNotCharClass(p1, p0, (p1 & 8) != 0);
    (void)text.EdgeCharsIn(pattern, p1 & 3);
    (void)text.DigitsFrom(p0, pattern);

    if (!pattern.IsEmpty() && text.StartsWith(pattern, true, false))
        Check(text.Find(pattern) == 0);
    // Searching from the end must land on the suffix: "abcab" with "ab" gives 5 - 2 = 3. The
    // subtraction cannot wrap, because a text that ends with the pattern is at least as long.
    if (!pattern.IsEmpty() && text.EndsWith(pattern, true, false))
        Check(text.Find(pattern, true, 1, true) == text.Length() - pattern.Length());

    const int ab = text.Compare(pattern, caseSensitive, (p1 & 16) != 0, (p1 & 32) != 0);
    const int ba = pattern.Compare(text, caseSensitive, (p1 & 16) != 0, (p1 & 32) != 0);
    // Only the signs count, reduced to -1, 0 or 1: results of -7 and 3 agree, -7 and -3 do not.
    // Swapping the operands must flip the order.
    Check((ab > 0) - (ab < 0) == -((ba > 0) - (ba < 0)));
}

void Edits(const qvString& text, const qvString& pattern, const qvString& replacement, std::uint8_t p0,
           std::uint8_t p1)
{
    const bool caseSensitive = (p1 & 4) == 0;
    qvString replaced(text);
    const auto count = replaced.Replace(pattern, replacement, caseSensitive);
    if (!(pattern == replacement) && !pattern.IsEmpty())
        Check(count == text.Count(pattern, caseSensitive));
    // Written as two sums so that the unsigned lengths need no subtraction when the replacement is
    // shorter. Ten characters with two hits of 3 replaced by 1 leave 6, and 6 + 2 * 3 equals 10 +
    // 2 * 1.
    Check(replaced.Length() + count * pattern.Length() == text.Length() + count * replacement.Length());

    qvString trimmed(text);
    trimmed.Trim();
    // An all-blank text trims to nothing and has no first or last character to test.
    if (!trimmed.IsEmpty())
        Check(!Blank(trimmed.CharAt(0)) && !Blank(trimmed.CharAt(trimmed.Length() - 1)));
    qvString setTrimmed(text);
    setTrimmed.Trim(pattern, (p1 & 1) != 0);
    Check(setTrimmed.Length() <= text.Length());

    std::vector<qvString> pieces;
    const auto pieceCount = text.Split(pattern, pieces, false, true);
    Check(pieceCount == pieces.size());
    // The pattern acts as a set of separator characters, not as one string: "a,b;c" split by ",;"
    // must join to "abc", the text without any character of the pattern.
    if (!pattern.IsEmpty()) {
        std::string joined;
        std::string kept;
        for (const auto& piece : pieces)
            joined += Bytes(piece);
        for (char c : text.Std())
            if (pattern.Std().find(c) == std::string::npos)
                kept += c;
        Check(joined == kept);
    }
    (void)text.Split(pattern, pieces, true, (p1 & 2) != 0);

    std::vector<qvString> runs;
    text.SplitRuns(runs);
    std::string joinedRuns;
    for (const auto& run : runs)
        joinedRuns += Bytes(run);
    // The expected text ends at the first zero byte, so the runs must cover exactly the part
    // before it.
    Check(joinedRuns == std::string(text.c_str()));

    qvString padded(text);
    padded.Pad((p1 & 1) != 0, pattern, p0);
    // Padding brings a shorter text up to p0 characters and never cuts a longer one: length 3 with
    // p0 = 10 gives 10. An empty pattern offers nothing to pad with, so the length stays.
    Check(padded.Length() == (pattern.IsEmpty() ? text.Length() : std::max<std::size_t>(text.Length(), p0)));

    qvString inserted(text);
    const auto newLength = inserted.Insert(p0 % 16, pattern, p1 % 8 == 7 ? qvString::npos : p1 % 8,
                                           (p0 & 0x80) ? qvString::npos : p0 % 12);
    Check(newLength == inserted.Length() && newLength >= text.Length());

    qvString cut(text);
    const qvString taken = cut.Extract(p0 % 16, p1 % 16);
    // Characters are moved, not lost or doubled, even where the requested range passes the end of
    // the text.
    Check(cut.Length() + taken.Length() == text.Length());

    qvString filled(text);
    // The arguments may reach beyond the text or be npos; filling overwrites in place, so the
    // length must not change.
    filled.Fill('#', p0 % 16 == 15 ? qvString::npos : p0 % 16, p1 % 32);
    Check(filled.Length() == text.Length());

    qvString reversed(text);
    reversed.Reverse();
    reversed.Reverse();
    Check(reversed == text);

    (void)text.Mid(p0, p1);
    (void)text.Left(p0);
    (void)text.Right(p1);
}

qvString::size_type Estimate(const char* format, ...)
{
    // EstimateFormatLength takes a va_list, which only a variadic function can build from plain
    // arguments.
    va_list args;
    va_start(args, format);
    const auto n = qvString::EstimateFormatLength(format, args);
    va_end(args);
    return n;
}

// The reference text of one conversion, from the C library directly.
template <typename T>
std::string Reference(const char* format, T value)
{
    // The first call only measures; the buffer then gets one byte more for the terminator.
    const int n = std::snprintf(nullptr, 0, format, value);
    Check(n >= 0);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value);
    // Drops the terminator's slot, and anything behind an earlier zero byte: 5 characters were
    // written into 6 bytes and end as 5.
    out.resize(std::string(out.c_str()).size());
    return out;
}

// The value goes through C varargs, so T must be exactly what the conversion reads, such as
// unsigned for x and long long for lld.
template <typename T>
void CheckOne(const std::string& format, T value, bool bounded)
{
    const qvString text = qvString::FromFormat(format.c_str(), value);
    const std::string expected = Reference(format.c_str(), value);
    Check(Bytes(text) == expected);
    // The estimate must also cover the terminator: 5 characters need at least 6.
    if (bounded)
        Check(Estimate(format.c_str(), value) >= expected.size() + 1);
}

// A format made of the input's own text around one conversion of the designed table,
// with a width and precision from the parameter bytes: the text must be the C library's
// and, for the designed conversions, the estimate an upper bound.
void Formats(const qvString& text, std::uint8_t p0, std::uint8_t p1)
{
    std::string literal;
    // Stops at the first zero byte, which would end the format, and after 64 characters. Each
    // percent sign is doubled so that it prints as itself and consumes no argument.
    for (char c : std::string(text.c_str()).substr(0, 64)) {
        literal += c;
        if (c == '%')
            literal += '%';
    }
    const std::string width = std::to_string(p0 % 40);
    const std::string precision = (p1 & 0x80) ? "." + std::to_string(p1 % 40) : "";
    const char* flags[] = {"", "-", "+", "0", " ", "#"};
    // For example p0 = 10 and p1 = 133 give flag "-", width 10 and precision 13, and p0 % 8 = 2
    // picks x: "%-10.13x".
    const std::string conversion = std::string("%") + flags[p1 % 6] + width + precision;
    const double d = text.ToDouble();
    const long l = text.ToLong();
    switch (p0 % 8) {
    case 0: CheckOne(literal + conversion + "s" + literal, text.c_str(), true); break;
    case 1: CheckOne(literal + conversion + "d" + literal, static_cast<int>(l), true); break;
    case 2: CheckOne(literal + conversion + "x" + literal, static_cast<unsigned>(l), true); break;
    case 3: CheckOne(literal + conversion + "f" + literal, d, true); break;
    case 4: CheckOne(literal + conversion + "e" + literal, d, true); break;
    case 5: CheckOne(literal + conversion + "g" + literal, d, true); break;
    // The lowest bit is set so that the character is never zero, which would cut the compared text
    // short.
    case 6: CheckOne(literal + conversion + "c" + literal, static_cast<int>(p1 | 1), true); break;
    // Here only the text is compared; the estimate is not held to be an upper bound.
    default: CheckOne(literal + conversion + "lld" + literal, static_cast<long long>(l), false); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t p0 = data[0];
    const std::uint8_t p1 = data[1];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<std::string> parts(3);
    std::size_t part = 0;
    for (char c : input) {
        // Only the first two separators split; later ones stay in the replacement as ordinary
        // bytes. Parts that the input does not reach remain empty.
        if (c == '\x1F' && part < 2)
            ++part;
        else
            parts[part] += c;
    }
    const qvString text(parts[0]);
    const qvString pattern(parts[1]);
    const qvString replacement(parts[2]);

    Conversions(text, p0, p1);
    Searches(text, pattern, p0, p1);
    Edits(text, pattern, replacement, p0, p1);
    Formats(text, p0, p1);
    return 0;
}
