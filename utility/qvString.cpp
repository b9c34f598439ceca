/*
 * Implements qvString around one std::string, m_Text: building, printf-style formatting, number
 * conversion, search and editing. The text may hold NUL characters, and several methods, such as
 * IsTrue, MakeLower and Reverse, work only up to the first one. Search methods rest on small free
 * helpers such as NextMatch, InSet and FindInSet, and trimming, splitting and replacing build on
 * the same helpers. Positions are byte offsets, and npos reports that nothing was found. The
 * static copying forms, such as Trimmed, Replaced and ToLower, run the in-place method on a copy.
 */
#include "utility/qvString.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>

#include <openssl/rand.h>

namespace {

std::string DecimalText(long long value)
{
    // A 64-bit value needs at most 20 characters with its sign, plus the NUL.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", value);
    return buf;
}

std::string DecimalText(unsigned long long value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu", value);
    return buf;
}

// The plus flag writes a sign for positive values too: 1.5 becomes "+1.500000000000000". The
// largest double takes 309 digits, a sign, a point and 15 decimals, 326 characters, so 400 bytes
// hold it.
std::string FloatText(double value)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%+2.15f", value);
    return buf;
}

// A part of text that starts past its end is empty rather than an error: callers pass
// positions taken from outside text.
std::string PartOf(const std::string& text, qvString::size_type pos, qvString::size_type count)
{
    if (pos >= text.size())
        return std::string();
    return text.substr(pos, count);
}

// Reads a decimal number and leaves p on the first character after it; with no digit it returns 0
// and p stays. Once value reaches INT_MAX / 10 further digits are passed over but not added, so a
// long run of digits cannot overflow.
int ReadDigits(const char*& p)
{
    int value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (value < INT_MAX / 10)
            value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

// A negative precision given through an argument means no precision to printf, so it counts as 0.
long long Clamp(long long v)
{
    return v < 0 ? 0 : v;
}

} // namespace

qvString::qvString(const qvString* other)
{
    if (other != nullptr)
        m_Text = other->m_Text;
}

// A null text gives an empty string. With npos the text runs to its NUL; with a given length
// exactly that many bytes are copied, NULs included, so the caller must own that many readable
// bytes.
qvString::qvString(const char* text, size_type length)
{
    if (text == nullptr)
        return;
    if (length == npos)
        m_Text.assign(text);
    else
        m_Text.assign(text, length);
}

// A style other than 1, 2 or 3 leaves the text as it was.
void qvString::SetBool(bool value, int style)
{
    switch (style) {
    case 1: m_Text = value ? "true" : "false"; break;
    case 2: m_Text = value ? "1" : "0"; break;
    case 3: m_Text = value ? "Y" : "N"; break;
    default: break;
    }
}

qvString::qvString(unsigned char value) : m_Text(DecimalText(static_cast<unsigned long long>(value))) {}
qvString::qvString(short value) : m_Text(DecimalText(static_cast<long long>(value))) {}
qvString::qvString(unsigned short value) : m_Text(DecimalText(static_cast<unsigned long long>(value))) {}
qvString::qvString(int value) : m_Text(DecimalText(static_cast<long long>(value))) {}
qvString::qvString(unsigned int value) : m_Text(DecimalText(static_cast<unsigned long long>(value))) {}
qvString::qvString(long value) : m_Text(DecimalText(static_cast<long long>(value))) {}
qvString::qvString(unsigned long value) : m_Text(DecimalText(static_cast<unsigned long long>(value))) {}
qvString::qvString(float value) : m_Text(FloatText(value)) {}
qvString::qvString(double value) : m_Text(FloatText(value)) {}

// Joins count copies of text; a count of 0 or an empty text gives an empty string. The reserve
// makes room for all copies at once.
qvString::qvString(const qvString& text, unsigned count)
{
    if (count == 0 || text.m_Text.empty())
        return;
    m_Text.reserve(text.m_Text.size() * count);
    for (unsigned i = 0; i < count; ++i)
        m_Text += text.m_Text;
}

qvString::qvString(FormatTag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

qvString& qvString::Assign(const qvString& other)
{
    m_Text = other.m_Text;
    return *this;
}

qvString& qvString::Assign(const std::string& text)
{
    m_Text = text;
    return *this;
}

qvString& qvString::Assign(const char* text)
{
    if (text == nullptr)
        m_Text.clear();
    else
        m_Text.assign(text);
    return *this;
}

// Null empties the text, and assigning an object to itself changes nothing.
qvString& qvString::Assign(const qvString* other)
{
    if (other == nullptr)
        m_Text.clear();
    else if (other != this)
        m_Text = other->m_Text;
    return *this;
}

qvString& qvString::Assign(const char* chars, size_type count)
{
    if (chars == nullptr)
        m_Text.clear();
    else
        m_Text.assign(chars, count);
    return *this;
}

qvString& qvString::Assign(const qvString& other, size_type pos, size_type count)
{
    // PartOf returns a separate string, so other may be this object: its text is read in full
    // before it is replaced.
    m_Text = PartOf(other.m_Text, pos, count);
    return *this;
}

// A null pointer leaves the text alone here and in Prepend, whereas Assign empties the text on
// null.
qvString& qvString::Append(const char* chars, size_type count)
{
    if (chars != nullptr)
        m_Text.append(chars, count);
    return *this;
}

qvString& qvString::Append(const qvString& other)
{
    m_Text += other.m_Text;
    return *this;
}

qvString& qvString::Append(const qvString& other, size_type pos, size_type count)
{
    m_Text += PartOf(other.m_Text, pos, count);
    return *this;
}

qvString& qvString::Prepend(const char* chars, size_type count)
{
    if (chars != nullptr)
        m_Text.insert(0, chars, count);
    return *this;
}

qvString& qvString::Prepend(const qvString& other)
{
    m_Text.insert(0, other.m_Text);
    return *this;
}

qvString& qvString::Prepend(const qvString& other, size_type pos, size_type count)
{
    m_Text.insert(0, PartOf(other.m_Text, pos, count));
    return *this;
}

qvString& qvString::operator+=(const std::string& text)
{
    m_Text += text;
    return *this;
}

qvString& qvString::operator+=(const char* text)
{
    if (text != nullptr)
        m_Text += text;
    return *this;
}

qvString& qvString::operator+=(char ch)
{
    m_Text += ch;
    return *this;
}

qvString& qvString::operator+=(bool value)
{
    m_Text += value ? TrueText.m_Text : FalseText.m_Text;
    return *this;
}

qvString& qvString::operator+=(unsigned char value) { return Append(qvString(value)); }
qvString& qvString::operator+=(short value) { return Append(qvString(value)); }
qvString& qvString::operator+=(unsigned short value) { return Append(qvString(value)); }
qvString& qvString::operator+=(int value) { return Append(qvString(value)); }
qvString& qvString::operator+=(unsigned int value) { return Append(qvString(value)); }
qvString& qvString::operator+=(long value) { return Append(qvString(value)); }
qvString& qvString::operator+=(unsigned long value) { return Append(qvString(value)); }
qvString& qvString::operator+=(float value) { return Append(qvString(value)); }
qvString& qvString::operator+=(double value) { return Append(qvString(value)); }

// Keeps only the low byte of each wide character, so U+0141 is appended as "A" (0x41), and ends at
// the first one whose low byte is zero. No character set conversion takes place.
qvString& qvString::operator+=(const wchar_t* text)
{
    if (text == nullptr)
        return *this;
    for (const wchar_t* p = text; (static_cast<unsigned long>(*p) & 0xFFu) != 0; ++p)
        m_Text += static_cast<char>(static_cast<unsigned long>(*p) & 0xFFu);
    return *this;
}

// With blank set, a text made up only of characters from WhitespaceChars counts as empty too.
bool qvString::IsEmpty(bool blank) const
{
    if (m_Text.empty())
        return true;
    return blank && m_Text.find_first_not_of(WhitespaceChars.m_Text) == std::string::npos;
}

void qvString::Clear(bool wipe)
{
    // The wipe must come before the clear: Wipe goes by the size of the text, which is 0
    // afterwards.
    if (wipe)
        Wipe();
    m_Text.clear();
}

// Overwrites the characters but keeps the length, so the text is then a run of NULs until it is
// cleared or released.
void qvString::Wipe()
{
    // volatile so the zeroing of text that is about to be released is not dropped.
    volatile char* p = m_Text.data();
    for (size_type i = 0; i < m_Text.size(); ++i)
        p[i] = '\0';
}

qvString qvString::Left(size_type n) const
{
    return qvString(m_Text.substr(0, n));
}

qvString qvString::Right(size_type n) const
{
    // Asking for more than there is returns the whole text; the test also keeps size() - n from
    // wrapping below zero.
    if (n >= m_Text.size())
        return *this;
    return qvString(m_Text.substr(m_Text.size() - n));
}

qvString qvString::Mid(size_type pos, size_type count) const
{
    // PartOf returns an empty text for a position past the end, where substr alone would throw.
    return qvString(PartOf(m_Text, pos, count));
}

// Walks the format as printf would and adds up a guess for each item, plus one for the NUL. It
// takes every argument from args with the type its item calls for, since one wrong read would
// shift all later ones. The walk uses args up, so FormatV hands in a copy.
qvString::size_type qvString::EstimateFormatLength(const char* format, va_list args)
{
    if (format == nullptr || *format == '\0')
        return 1;
    long long total = 0;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++total;
            ++p;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++total;
            ++p;
            continue;
        }
        long long width = 0;
        long long precision = 0;
        // Besides the designed flags, the C library's own ' and I are passed over so the
        // item that follows them still takes its argument.
        while (*p != '\0' && std::strchr("-+0 #*'I", *p) != nullptr) {
            // The alternate form may put a prefix such as 0x before the digits.
            if (*p == '#')
                total += 2;
            else if (*p == '*') {
                // A negative width from an argument means left-justified at that width, so its
                // size counts. The cast before the minus keeps INT_MIN from overflowing.
                const int w = va_arg(args, int);
                width = w < 0 ? -static_cast<long long>(w) : w;
            }
            ++p;
        }
        // A width already taken from an argument stands, and digits after it are only passed over.
        // In "%05d" the 0 was taken as a flag above, which leaves 5 to be read as the width.
        if (width == 0)
            width = ReadDigits(p);
        else
            ReadDigits(p);
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = Clamp(va_arg(args, int));
                ++p;
            } else {
                precision = ReadDigits(p);
            }
        }
        // Size modifiers. Besides the narrow and wide marks, those that change the
        // argument's size are tracked so every later item reads its own argument.
        bool narrow = false;
        bool wide = false;
        bool big = false;        // 64-bit integer or long double
        for (;;) {
            const char m = *p;
            // The first l sets only wide; a second finds wide set and sets big as well. So "%ld"
            // takes a long and "%lld" a long long.
            if (m == 'h') narrow = true;
            else if (m == 'l') { big = wide; wide = true; }
            else if (m == 'L' || m == 'q' || m == 'j') big = true;
            else if (m == 'z' || m == 'Z' || m == 't') wide = true;
            else if (m == 'N') {}
            else break;
            ++p;
        }
        const char type = *p;
        // The format ends in the middle of an item: no argument is taken and the sum so far is
        // returned.
        if (type == '\0')
            break;
        ++p;
        long long item = 0;
        bool textItem = false;
        switch (type) {
        case 'c':
        case 'C':
            (void)va_arg(args, int);
            item = 2;
            textItem = true;
            break;
        case 's':
        case 'S':
            if ((type == 's' && !wide) || (type == 'S' && narrow)) {
                const char* s = va_arg(args, const char*);
                // A null string counts 6 because the GNU C library prints it as "(null)".
                item = s == nullptr ? 6 : (*s == '\0' ? 1 : static_cast<long long>(std::strlen(s)));
            } else {
                const wchar_t* s = va_arg(args, const wchar_t*);
                // One wide character can turn into as many as MB_LEN_MAX bytes in the multibyte
                // output, so each is counted at that size.
                item = s == nullptr ? 6
                     : (*s == L'\0' ? 1 : static_cast<long long>(std::wcslen(s) * MB_LEN_MAX));
            }
            textItem = true;
            break;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p': case 'b': case 'B':
            if (type == 'p')
                (void)va_arg(args, void*);
            else if (big)
                (void)va_arg(args, long long);
            else if (wide)
                (void)va_arg(args, long);
            else
                (void)va_arg(args, int);
            // The floor of 32 covers a 64-bit value in decimal (at most 20 characters) or octal
            // (at most 22).
            item = width + precision > 32 ? width + precision : 32;
            break;
        case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            if (big)
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            item = width + precision > 128 ? width + precision : 128;
            break;
        case 'f': case 'F':
            if (big)
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            // The largest double needs 309 digits, a sign, a point and the six default decimals,
            // 317 characters. With "%.2f" the guess is 320 unless the width is greater.
            item = precision + 318 > width ? precision + 318 : width;
            break;
        // This item prints nothing but still takes a pointer, which must be stepped over.
        case 'n':
            (void)va_arg(args, void*);
            item = 0;
            break;
        default:
            item = 0;
            break;
        }
        // Text items grow to a larger precision or width but are not cut by a smaller one: "%.3s"
        // with a six-character text still counts 6, which errs on the long side.
        if (textItem) {
            if (precision != 0 && precision >= item)
                item = precision;
            if (width > item)
                item = width;
        }
        total += item;
    }
    return static_cast<size_type>(total + 1);
}

// Replaces the text with the formatted one and returns its length. A null format, an error from
// vsnprintf or a failed allocation gives 0 and an empty text. The caller's args stay usable
// because each pass works on its own copy.
qvString::size_type qvString::FormatV(const char* format, va_list args)
{
    // The old text goes first, so no argument may point into this object's own characters.
    Clear();
    if (format == nullptr)
        return 0;
    try {
        va_list estimateArgs;
        va_copy(estimateArgs, args);
        size_type size = EstimateFormatLength(format, estimateArgs) + 1;
        va_end(estimateArgs);
        // The estimate is only a first guess: the length-limited call tells the real
        // length, and the buffer grows to it, so no format can overrun it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::unique_ptr<char[]> buffer(new char[size]());
            va_list formatArgs;
            // A va_list can be walked only once, so each attempt needs a fresh copy.
            va_copy(formatArgs, args);
            const int n = std::vsnprintf(buffer.get(), size, format, formatArgs);
            va_end(formatArgs);
            if (n < 0)
                return 0;
            // vsnprintf returns the length the full result needs, without the NUL. A return equal
            // to size therefore means the result was cut, and only a smaller one is accepted.
            if (static_cast<size_type>(n) < size) {
                // The assignment stops at the first NUL, so a "%c" given 0 ends the text there,
                // and the returned length follows the text rather than n.
                m_Text.assign(buffer.get());
                return m_Text.size();
            }
            // If 352 bytes were too few for 500 characters, size becomes 501 and the second
            // attempt fits.
            size = static_cast<size_type>(n) + 1;
        }
    } catch (...) {
        m_Text.clear();
    }
    return 0;
}

qvString::size_type qvString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_type n = FormatV(format, args);
    va_end(args);
    return n;
}

qvString qvString::FromFormatV(const char* format, va_list args)
{
    qvString text;
    text.FormatV(format, args);
    return text;
}

qvString qvString::FromFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qvString text = FromFormatV(format, args);
    va_end(args);
    return text;
}

// Makes a random GUID as 36 lower-case characters in 8-4-4-4-12 groups. When the random generator
// fails the result is empty, so callers must check for that before they use it as an identifier.
qvString qvString::NewGuidText()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return qvString();
    // The mask keeps the low four random bits and the OR sets the high four: 0xAB becomes 0x4B. In
    // byte 8 only the top two bits are fixed, so 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);   // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);   // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return qvString(text);
}

// The text up to its first NUL is put in upper case and must equal an entry of TruthWords as a
// whole. Entries must therefore be in upper case, and surrounding blanks are not trimmed.
bool qvString::IsTrue() const
{
    if (m_Text.empty())
        return false;
    std::string upper(m_Text.c_str());
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return TruthWords.count(qvString(upper)) != 0;
}

// ---- Conversions ---------------------------------------------------------------

namespace {

// Limits a value to the range of T, so a number that is too large ends at the nearest bound rather
// than losing its high bits. The unsigned overload below needs no lower test.
template <typename T>
T ClampTo(long long v)
{
    if (v < static_cast<long long>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <typename T>
T ClampTo(unsigned long long v)
{
    if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

char Lower(char c)
{
    // The cast matters: tolower and toupper are undefined for negative values other than EOF,
    // which a plain char above 0x7F may be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

} // namespace

// Follows strtol: leading white space is skipped and reading stops at the first character that
// does not fit, so "12abc" gives 12 and "abc" gives 0. Values out of range end at LONG_MIN or
// LONG_MAX. A 0 does not tell a failure from a real zero; IsNumber can be asked first.
long qvString::ToLong() const
{
    return m_Text.empty() ? 0 : std::strtol(m_Text.c_str(), nullptr, 10);
}

unsigned long qvString::ToULong() const
{
    return m_Text.empty() ? 0 : std::strtoul(m_Text.c_str(), nullptr, 10);
}

int qvString::ToInt() const
{
    // Where long has 64 bits, "3000000000" is read in full and then limited to 2147483647.
    return ClampTo<int>(static_cast<long long>(ToLong()));
}

float qvString::ToFloat() const
{
    // A NaN fails both comparisons below and reaches the plain cast, which keeps it a NaN.
    const double d = ToDouble();
    // Out of float's range the conversion itself would be undefined.
    if (d > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// strtod accepts more than IsNumber does: "1e3" converts to 1000 here, although IsNumber rejects
// its exponent.
double qvString::ToDouble() const
{
    return m_Text.empty() ? 0.0 : std::strtod(m_Text.c_str(), nullptr);
}

std::int32_t qvString::ToInt32() const
{
    return ClampTo<std::int32_t>(static_cast<long long>(ToLong()));
}

std::uint32_t qvString::ToUInt32() const
{
    // "5000000000" ends as 4294967295, the largest value of the type.
    return ClampTo<std::uint32_t>(static_cast<unsigned long long>(ToULong()));
}

std::size_t qvString::ToSize() const
{
    return ClampTo<std::size_t>(static_cast<unsigned long long>(ToULong()));
}

// With digitsOnly every character up to the first NUL must be a digit. Otherwise leading spaces,
// one sign and one decimal point are allowed as well: " -.5" and "5." pass, while "+", "1e5" and
// "5 " do not.
bool qvString::IsNumber(bool digitsOnly) const
{
    if (m_Text.empty())
        return false;
    const char* p = m_Text.c_str();
    if (digitsOnly) {
        if (*p == '\0')
            return false;
        for (; *p != '\0'; ++p)
            if (!std::isdigit(static_cast<unsigned char>(*p)))
                return false;
        return true;
    }
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return false;
    bool digit = false;
    bool sign = false;
    bool point = false;
    for (; *p != '\0'; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            digit = true;
        } else if (*p == '+' || *p == '-') {
            // A sign counts only in front, before any digit or point.
            if (sign || digit || point)
                return false;
            sign = true;
        } else if (*p == '.') {
            if (point)
                return false;
            point = true;
        } else {
            return false;
        }
    }
    // A lone sign or point has passed the loop, so at least one digit is still demanded.
    return digit;
}

// The caller's buffer must hold the digits and the NUL, 33 bytes for a full value in base 2. A
// base outside 2 to 36 gives an empty text.
char* qvString::UIntToText(std::uint32_t value, char* buffer, int base)
{
    if (base < 2 || base > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    char reversed[33];
    int n = 0;
    // Digits come out lowest first and are turned round below: 26 in base 16 gives "a", then "1",
    // and ends as "1a". The test at the end of the loop lets 0 produce one digit.
    do {
        const unsigned digit = value % static_cast<unsigned>(base);
        reversed[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        value /= static_cast<unsigned>(base);
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        buffer[i] = reversed[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

// Returns the signed text with 15 decimals that the double constructor makes; with assign set this
// object takes the same text, otherwise it stays unchanged.
qvString qvString::DoubleToText(double value, bool assign)
{
    qvString text(value);
    if (assign)
        m_Text = text.m_Text;
    return text;
}

namespace {

// The fixed text of value with fifteen decimals, taken from the shortest decimal that
// reads back as the same double, so that cutting decimals off never loses a unit that
// the binary expansion lacks (19.99 is 19.989999... in binary).
std::string FifteenDecimals(double value)
{
    char shortest[400];
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return FloatText(value);
    std::string text(shortest, r.ptr);
    const auto dot = text.find('.');
    if (dot == std::string::npos) {
        if (text.find_first_not_of("-0123456789") != std::string::npos)
            return text;    // inf or nan: no point, as printf writes them
        // Whole numbers come without a point, so one is added: "5" becomes "5." and fifteen zeros.
        return text + "." + std::string(15, '0');
    }
    std::string fraction = text.substr(dot + 1);
    // Resizing either fills up with zeros or cuts off: 19.99 gets thirteen zeros after its two
    // decimals.
    fraction.resize(15, '0');
    return text.substr(0, dot + 1) + fraction;
}

} // namespace

// Builds prefix, sign, grouped integer part, fraction and suffix. With rounding, printf rounds to
// the wanted decimals; without it, surplus decimals are cut: 19.999 with two decimals gives
// "20.00" or "19.99". Without rounding at most 15 decimals appear, however many are asked for. For
// example, 1234567.891 cut to two decimals with "," as separator gives "1,234,567.89".
qvString qvString::FormatNumber(double value, std::uint16_t decimals, bool rounding,
                                const qvString& separator, const qvString& prefix,
                                const qvString& suffix)
{
    const bool negative = value < 0;
    std::string text;
    std::string integer;
    std::string fraction;
    if (rounding) {
        char format[16];
        // The doubled percent sign leaves one in the built format, so two decimals give "%2.2f".
        std::snprintf(format, sizeof format, "%%2.%uf", static_cast<unsigned>(decimals));
        text = qvString::FromFormat(format, value).m_Text;
    } else {
        text = FifteenDecimals(value);
    }
    const auto dot = text.rfind('.');
    // An infinity or NaN has no point. With decimals wanted, both parts then stay empty, and the
    // result is empty without prefix or suffix; with none wanted, the word itself becomes the
    // integer part.
    if (decimals > 0) {
        if (dot != std::string::npos) {
            integer = text.substr(0, dot);
            fraction = text.substr(dot + 1);
            if (fraction.size() > decimals)
                fraction.resize(decimals);
        }
    } else {
        integer = dot != std::string::npos ? text.substr(0, dot) : text;
    }
    // The minus is taken off before grouping so that it is not counted as a digit, and put back in
    // front afterwards. Otherwise -123456 would be grouped by the right distances but carry its
    // sign through the loop.
    if (negative && integer.size() > 1)
        integer.erase(0, 1);

    std::string result;
    if (!integer.empty()) {
        if (separator.m_Text.empty()) {
            result = integer;
        } else {
            const size_type n = integer.size();
            for (size_type i = 0; i < n; ++i) {
                // A separator goes in wherever the digits still to come are a multiple of three:
                // with seven digits, before index 1 (six left) and index 4 (three left). The test
                // on i keeps one from leading the number.
                if (i > 0 && (n - i) % 3 == 0)
                    result += separator.m_Text;
                result += integer[i];
            }
        }
        if (!fraction.empty())
            result += "." + fraction;
        if (negative)
            result.insert(0, "-");
    }
    if (!result.empty()) {
        result += suffix.m_Text;
        result.insert(0, prefix.m_Text);
    }
    return qvString(result);
}

// Writes two upper-case digits for each byte, high half first, so 0x3A becomes "3A". The output is
// emptied before the bytes are read, so bytes must not point into it.
void qvString::HexText(const void* bytes, size_type count, qvString& output)
{
    static const char digits[] = "0123456789ABCDEF";
    output.Clear();
    if (bytes == nullptr || count == 0)
        return;
    const auto* b = static_cast<const unsigned char*>(bytes);
    output.m_Text.reserve(count * 2);
    for (size_type i = 0; i < count; ++i) {
        output.m_Text += digits[b[i] >> 4];
        output.m_Text += digits[b[i] & 0x0F];
    }
}

// This is the GNU strerror_r, which returns the text and may leave the buffer unused, so only the
// returned pointer counts. A code it does not know gives "Unknown error" and a number, reported
// here as an empty text.
qvString qvString::ErrorCodeText(int code, bool trim)
{
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return qvString();
    qvString result(text);
    if (trim)
        result.TrimRight();
    return result;
}

// Works from start to the first NUL. A start at or past the end means the whole text: "ABC"
// becomes "Abc" with start 1 and "abc" with start 3. MakeUpper keeps the same rule.
void qvString::MakeLower(size_type start)
{
    if (m_Text.empty())
        return;
    if (start >= m_Text.size())
        start = 0;
    for (size_type i = start; i < m_Text.size() && m_Text[i] != '\0'; ++i)
        m_Text[i] = Lower(m_Text[i]);
}

void qvString::MakeUpper(size_type start)
{
    if (m_Text.empty())
        return;
    if (start >= m_Text.size())
        start = 0;
    for (size_type i = start; i < m_Text.size() && m_Text[i] != '\0'; ++i)
        m_Text[i] = Upper(m_Text[i]);
}

qvString qvString::ToLower(const qvString& text, size_type start)
{
    qvString copy(text);
    copy.MakeLower(start);
    return copy;
}

qvString qvString::ToUpper(const qvString& text, size_type start)
{
    qvString copy(text);
    copy.MakeUpper(start);
    return copy;
}

namespace {

std::string Tabs(int indent)
{
    // A negative indent must not reach the cast, where it would become a huge count.
    return indent > 0 ? std::string(static_cast<std::size_t>(indent), '\t') : std::string();
}

} // namespace

qvString qvString::XmlAttribute(const qvString& name, const qvString& value)
{
    return qvString(SpaceText.m_Text + name.m_Text + EqualsText.m_Text + QuoteText.m_Text +
                    value.m_Text + QuoteText.m_Text);
}

// The indent applies only before the opening tag; content and closing tag follow on the same line.
// Name and content go in unchanged.
qvString qvString::XmlElement(const qvString& name, const qvString& content, bool lineEnd, int indent)
{
    std::string text = Tabs(indent) + "<" + name.m_Text + ">" + content.m_Text + "</" + name.m_Text + ">";
    if (lineEnd)
        text += CrLfText.m_Text;
    return qvString(text);
}

qvString qvString::XmlOpenTag(const qvString& name, bool lineEnd, int indent)
{
    std::string text = Tabs(indent) + "<" + name.m_Text + ">";
    if (lineEnd)
        text += CrLfText.m_Text;
    return qvString(text);
}

qvString qvString::XmlCloseTag(const qvString& name, bool lineEnd, int indent)
{
    std::string text = Tabs(indent) + "</" + name.m_Text + ">";
    if (lineEnd)
        text += CrLfText.m_Text;
    return qvString(text);
}

// ---- Search --------------------------------------------------------------------

namespace {

using size_type = qvString::size_type;
// The free helpers below stand outside the class, so they need their own short names for its size
// type and its marker.
constexpr size_type npos = qvString::npos;

bool SameChar(char a, char b, bool caseSensitive)
{
    return caseSensitive ? a == b : Lower(a) == Lower(b);
}

// The caller must make sure that pos plus the pattern length lies within the text, since the
// case-blind loop indexes without a check.
bool MatchAt(const std::string& text, size_type pos, const std::string& pattern, bool caseSensitive)
{
    if (caseSensitive)
        return text.compare(pos, pattern.size(), pattern) == 0;
    for (size_type i = 0; i < pattern.size(); ++i)
        if (Lower(text[pos + i]) != Lower(pattern[i]))
            return false;
    return true;
}

// Next occurrence at or after pos whose end lies within the text.
size_type NextMatch(const std::string& text, size_type pos, const std::string& pattern, bool caseSensitive)
{
    if (caseSensitive)
        return text.find(pattern, pos);
    for (; pos + pattern.size() <= text.size(); ++pos)
        if (MatchAt(text, pos, pattern, false))
            return pos;
    return npos;
}

bool InSet(char c, const std::string& set, bool caseSensitive)
{
    for (char s : set)
        if (SameChar(c, s, caseSensitive))
            return true;
    return false;
}

// The classes are bits to be combined, and one fitting class is enough: 3 accepts white space or
// digits, and 0 accepts nothing.
bool InClasses(char ch, unsigned classes)
{
    const int c = static_cast<unsigned char>(ch);
    return ((classes & 1u) && std::isspace(c)) || ((classes & 2u) && std::isdigit(c)) ||
           ((classes & 4u) && std::isxdigit(c)) || ((classes & 8u) && std::isupper(c)) ||
           ((classes & 16u) && std::islower(c)) || ((classes & 32u) && std::iscntrl(c)) ||
           ((classes & 64u) && std::isprint(c));
}

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// Finds the n-th occurrence, counted from 1, without overlaps: in "aaa" the pattern "aa" occurs
// once. In both directions start is the lowest position allowed, and the result is the offset from
// the beginning of the text. An empty pattern, n of 0 or a start past the end gives npos.
size_type qvString::Find(size_type start, const qvString& pattern, bool caseSensitive, size_type n,
                         bool fromEnd) const
{
    const std::string& t = m_Text;
    const std::string& p = pattern.m_Text;
    if (t.empty() || start >= t.size())
        return npos;
    if (p.empty() || t.size() - start < p.size() || n == 0)
        return npos;
    size_type count = 0;
    if (!fromEnd) {
        for (size_type pos = NextMatch(t, start, p, caseSensitive); pos != npos;
             pos = NextMatch(t, pos + p.size(), p, caseSensitive)) {
            if (++count == n)
                return pos;
        }
        return npos;
    }
    // Backwards: an occurrence must end at or before the start of the one counted last.
    size_type end = t.size();
    // For the second "ab" from the end of "ababab", end is 6 and position 4 matches; end then
    // becomes 4 and position 2 is returned. As pos stays at or above start, the subtraction cannot
    // wrap.
    while (end - start >= p.size()) {
        size_type pos = end - p.size();
        for (;;) {
            if (MatchAt(t, pos, p, caseSensitive))
                break;
            // The test comes before the decrement, which would wrap below zero when start is 0.
            if (pos == start)
                return npos;
            --pos;
        }
        if (++count == n)
            return pos;
        end = pos;
    }
    return npos;
}

size_type qvString::Find(const qvString& pattern, bool caseSensitive, size_type n, bool fromEnd) const
{
    return Find(0, pattern, caseSensitive, n, fromEnd);
}

// Adds the offsets of all non-overlapping occurrences behind what positions already holds, and
// returns only the number added. If memory runs out, the offsets found so far stay and are
// counted.
size_type qvString::FindAll(const qvString& pattern, std::vector<int>& positions, bool caseSensitive) const
{
    const std::string& p = pattern.m_Text;
    if (p.empty() || m_Text.empty())
        return 0;
    size_type added = 0;
    try {
        for (size_type pos = NextMatch(m_Text, 0, p, caseSensitive); pos != npos;
             pos = NextMatch(m_Text, pos + p.size(), p, caseSensitive)) {
            positions.push_back(static_cast<int>(pos));
            ++added;
        }
    } catch (const std::bad_alloc&) {
    }
    return added;
}

// Stops once limit occurrences are counted. first receives the offset of the first one and is not
// touched when none is counted, so the caller should give it a starting value.
size_type qvString::Count(const qvString& pattern, bool caseSensitive, size_type limit, size_type* first) const
{
    const std::string& p = pattern.m_Text;
    if (p.empty() || m_Text.empty())
        return 0;
    size_type count = 0;
    for (size_type pos = NextMatch(m_Text, 0, p, caseSensitive); pos != npos && count < limit;
         pos = NextMatch(m_Text, pos + p.size(), p, caseSensitive)) {
        if (count == 0 && first != nullptr)
            *first = pos;
        ++count;
    }
    return count;
}

namespace {

// With wanted true it looks for a character in the set, with false for one outside it. An empty
// set finds nothing in either case.
size_type FindInSet(const std::string& t, const std::string& set, size_type start, bool caseSensitive,
                    bool fromEnd, bool wanted)
{
    if (t.empty() || set.empty())
        return npos;
    if (!fromEnd) {
        for (size_type i = start; i < t.size(); ++i)
            if (InSet(t[i], set, caseSensitive) == wanted)
                return i;
        return npos;
    }
    // Going backwards, a start past the end, npos included, means the last character. The test for
    // 0 sits inside the loop because an unsigned index is never below zero.
    for (size_type i = start >= t.size() ? t.size() - 1 : start;; --i) {
        if (InSet(t[i], set, caseSensitive) == wanted)
            return i;
        if (i == 0)
            return npos;
    }
}

size_type FindInClasses(const std::string& t, unsigned classes, size_type start, bool fromEnd, bool wanted)
{
    if (t.empty())
        return npos;
    // Only npos stands for the last character here; another start past the end finds nothing, in
    // either direction.
    if (fromEnd && start == npos)
        start = t.size() - 1;
    if (start >= t.size())
        return npos;
    if (!fromEnd) {
        for (size_type i = start; i < t.size(); ++i)
            if (InClasses(t[i], classes) == wanted)
                return i;
        return npos;
    }
    for (size_type i = start;; --i) {
        if (InClasses(t[i], classes) == wanted)
            return i;
        if (i == 0)
            return npos;
    }
}

} // namespace

size_type qvString::FindOneOf(const qvString& set, size_type start, bool caseSensitive, bool fromEnd) const
{
    return FindInSet(m_Text, set.m_Text, start, caseSensitive, fromEnd, true);
}

size_type qvString::FindNotOneOf(const qvString& set, size_type start, bool caseSensitive, bool fromEnd) const
{
    return FindInSet(m_Text, set.m_Text, start, caseSensitive, fromEnd, false);
}

size_type qvString::FindCharClass(unsigned classes, size_type start, bool fromEnd) const
{
    return FindInClasses(m_Text, classes, start, fromEnd, true);
}

size_type qvString::FindNotCharClass(unsigned classes, size_type start, bool fromEnd) const
{
    return FindInClasses(m_Text, classes, start, fromEnd, false);
}

// Bit 1 stands for the first character and bit 2 for the last, in both which and the result. A
// text of one character can set both. Case counts.
unsigned qvString::EdgeCharsIn(const qvString& set, unsigned which) const
{
    if (m_Text.empty() || set.m_Text.empty())
        return 0;
    unsigned result = 0;
    if ((which & 1u) && InSet(m_Text.front(), set.m_Text, true))
        result |= 1u;
    if ((which & 2u) && InSet(m_Text.back(), set.m_Text, true))
        result |= 2u;
    return result;
}

// An empty prefix fits only an empty text. With skipWhite, white space at the front of the text is
// passed over before the comparison.
bool qvString::StartsWith(const qvString& prefix, bool caseSensitive, bool skipWhite) const
{
    const std::string& p = prefix.m_Text;
    if (p.empty())
        return m_Text.empty();
    if (m_Text.size() < p.size())
        return false;
    size_type from = 0;
    if (skipWhite)
        while (from < m_Text.size() && IsSpace(m_Text[from]))
            ++from;
    // The length is tested again because skipping may have left fewer characters than the prefix
    // has, and the loop below indexes without a check.
    if (m_Text.size() - from < p.size())
        return false;
    for (size_type i = 0; i < p.size(); ++i)
        if (caseSensitive ? m_Text[from + i] != p[i] : Upper(m_Text[from + i]) != Upper(p[i]))
            return false;
    return true;
}

bool qvString::EndsWith(const qvString& suffix, bool caseSensitive, bool skipWhite) const
{
    const std::string& p = suffix.m_Text;
    if (p.empty())
        return m_Text.empty();
    if (m_Text.size() < p.size())
        return false;
    // Trailing white space is left out by moving end back: "abc  " with suffix "bc" gives end 3
    // and a comparison from position 1.
    size_type end = m_Text.size();
    if (skipWhite)
        while (end > 0 && IsSpace(m_Text[end - 1]))
            --end;
    if (end < p.size())
        return false;
    const size_type from = end - p.size();
    for (size_type i = 0; i < p.size(); ++i)
        if (caseSensitive ? m_Text[from + i] != p[i] : Upper(m_Text[from + i]) != Upper(p[i]))
            return false;
    return true;
}

// Gathers digits and passes over other characters until one from stopSet appears: "12-34.5" with
// stopSet "." gives "1234". With an empty stopSet it reads to the end of the text.
qvString qvString::DigitsFrom(size_type start, const qvString& stopSet) const
{
    qvString digits;
    for (size_type i = start; i < m_Text.size(); ++i) {
        const char c = m_Text[i];
        if (InSet(c, stopSet.m_Text, true))
            break;
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits.m_Text += c;
    }
    return digits;
}

// Returns -1, 0 or 1. With prefix set, texts that agree over the shorter length are equal,
// whichever is the shorter, so "ab" and "abc" give 0. With trim, trailing white space is removed
// from copies, and the operands stay as they are.
int qvString::Compare(const qvString& other, bool caseSensitive, bool prefix, bool trim) const
{
    qvString a(*this);
    qvString b(other);
    if (trim) {
        a.TrimRight();
        b.TrimRight();
    }
    const std::string& x = a.m_Text;
    const std::string& y = b.m_Text;
    // An empty text equals only another empty one, even with prefix set.
    if (x.empty() || y.empty())
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    const size_type n = std::min(x.size(), y.size());
    for (size_type i = 0; i < n; ++i) {
        // Comparing as unsigned puts bytes above 0x7F after ASCII, whether or not plain char is
        // signed.
        const auto cx = static_cast<unsigned char>(caseSensitive ? x[i] : Lower(x[i]));
        const auto cy = static_cast<unsigned char>(caseSensitive ? y[i] : Lower(y[i]));
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    if (prefix || x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

int qvString::Compare(const char* other, bool caseSensitive, bool prefix, bool trim) const
{
    return Compare(qvString(other), caseSensitive, prefix, trim);
}

// ---- Editing -------------------------------------------------------------------

void qvString::TrimLeft()
{
    TrimLeft(WhitespaceChars, true);
}

void qvString::TrimRight()
{
    TrimRight(WhitespaceChars, true);
}

// As a set, every leading character found in what goes; otherwise one whole copy of what goes, if
// the text starts with it. With "ab", "ababx" becomes "x" as a set and "abx" as a whole.
void qvString::TrimLeft(const qvString& what, bool asSet)
{
    if (m_Text.empty() || what.m_Text.empty())
        return;
    if (asSet) {
        const size_type keep = FindNotOneOf(what, 0, true, false);
        if (keep == npos)
            m_Text.clear();
        else
            m_Text.erase(0, keep);
    } else if (StartsWith(what, true, false)) {
        m_Text.erase(0, what.m_Text.size());
    }
}

void qvString::TrimRight(const qvString& what, bool asSet)
{
    if (m_Text.empty() || what.m_Text.empty())
        return;
    if (asSet) {
        // npos starts the backward search at the last character; everything behind the character
        // found is cut.
        const size_type keep = FindNotOneOf(what, npos, true, true);
        if (keep == npos)
            m_Text.clear();
        else
            m_Text.erase(keep + 1);
    } else if (EndsWith(what, true, false)) {
        m_Text.erase(m_Text.size() - what.m_Text.size());
    }
}

void qvString::Trim()
{
    TrimRight();
    TrimLeft();
}

// The front goes first, which matters when what is removed whole and both matches overlap: "ababa"
// without "aba" leaves "ba".
void qvString::Trim(const qvString& what, bool asSet)
{
    TrimLeft(what, asSet);
    TrimRight(what, asSet);
}

qvString qvString::Trimmed(const qvString& text)
{
    qvString copy(text);
    copy.Trim();
    return copy;
}

qvString qvString::Trimmed(const qvString& text, const qvString& what, bool asSet)
{
    qvString copy(text);
    copy.Trim(what, asSet);
    return copy;
}

// Replaces up to limit occurrences from left to right and returns their number. Inserted text is
// not searched again: "aaaa" with "aa" replaced by "a" gives "aa" and a count of 2. The result is
// built aside and swapped in last, so pattern and replacement may refer to this object.
size_type qvString::Replace(const qvString& pattern, const qvString& replacement, bool caseSensitive,
                            size_type limit)
{
    const std::string& p = pattern.m_Text;
    const std::string& r = replacement.m_Text;
    if (p.empty() || m_Text.empty() || p == r)
        return 0;
    if (p.size() == 1 && r.size() == 1)
        return ReplaceChar(p[0], r[0], caseSensitive, limit);
    std::string result;
    size_type count = 0;
    size_type from = 0;
    for (size_type pos = NextMatch(m_Text, 0, p, caseSensitive); pos != npos && count < limit;
         pos = NextMatch(m_Text, from, p, caseSensitive)) {
        result.append(m_Text, from, pos - from);
        result += r;
        from = pos + p.size();
        ++count;
    }
    if (count == 0)
        return 0;
    // Copies what follows the last replaced occurrence, including matches beyond the limit.
    result.append(m_Text, from, npos);
    m_Text.swap(result);
    return count;
}

// Without case, characters that already equal newCh are counted too: replacing "a" by "A" in "aA"
// returns 2.
size_type qvString::ReplaceChar(char ch, char newCh, bool caseSensitive, size_type limit)
{
    if (ch == newCh)
        return 0;
    size_type count = 0;
    for (size_type i = 0; i < m_Text.size() && count < limit; ++i) {
        if (SameChar(m_Text[i], ch, caseSensitive)) {
            m_Text[i] = newCh;
            ++count;
        }
    }
    return count;
}

qvString qvString::Replaced(const qvString& text, const qvString& pattern, const qvString& replacement,
                            bool caseSensitive, size_type limit)
{
    qvString copy(text);
    copy.Replace(pattern, replacement, caseSensitive, limit);
    return copy;
}

qvString qvString::Replaced(const qvString& text, char ch, char newCh, bool caseSensitive, size_type limit)
{
    qvString copy(text);
    copy.ReplaceChar(ch, newCh, caseSensitive, limit);
    return copy;
}

// Each character of delimiters ends a piece. Empty pieces are dropped unless keepEmpty is set, and
// the test follows the trimming, so a blank piece can go too. Without delimiters the whole text is
// the one piece, untrimmed. pieces is emptied first, so this object must not be one of its
// elements.
size_type qvString::Split(const qvString& delimiters, std::vector<qvString>& pieces, bool trim,
                          bool keepEmpty) const
{
    pieces.clear();
    if (m_Text.empty())
        return 0;
    if (delimiters.m_Text.empty()) {
        pieces.push_back(*this);
        return 1;
    }
    auto add = [&](size_type from, size_type to) {
        qvString piece(m_Text.substr(from, to - from));
        if (trim)
            piece.Trim();
        if (!piece.m_Text.empty() || keepEmpty)
            pieces.push_back(piece);
    };
    size_type from = 0;
    for (size_type i = 0; i < m_Text.size(); ++i) {
        if (InSet(m_Text[i], delimiters.m_Text, true)) {
            add(from, i);
            from = i + 1;
        }
    }
    // A delimiter at the very end adds no empty piece, even with keepEmpty: "a,,b," gives "a", ""
    // and "b".
    if (from < m_Text.size())
        add(from, m_Text.size());
    return pieces.size();
}

// Cuts the text up to its first NUL into runs of equal characters: "aabccc" gives "aa", "b" and
// "ccc".
size_type qvString::SplitRuns(std::vector<qvString>& runs) const
{
    runs.clear();
    const std::string text(m_Text.c_str());
    size_type from = 0;
    for (size_type i = 1; i <= text.size(); ++i) {
        // Reaching the end closes the last run; this is tested first, so text[i] is read only
        // within the text.
        if (i == text.size() || text[i] != text[i - 1]) {
            runs.emplace_back(text.substr(from, i - from));
            from = i;
        }
    }
    return runs.size();
}

// width is the total length wanted, and a longer text is not cut. The fill is repeated and its
// last copy cut to fit: "7" padded at the front with "ab" to width 4 becomes "aba7".
void qvString::Pad(bool atFront, const qvString& fill, size_type width)
{
    // An empty fill has to leave here, since the loop below would never reach the needed length.
    if (m_Text.size() >= width || fill.m_Text.empty())
        return;
    const size_type need = width - m_Text.size();
    std::string pad;
    pad.reserve(need);
    while (pad.size() < need)
        pad.append(fill.m_Text, 0, need - pad.size());
    if (atFront)
        m_Text.insert(0, pad);
    else
        m_Text += pad;
}

void qvString::Repeat(size_type n)
{
    m_Text = Repeat(*this, n).m_Text;
}

qvString qvString::Repeat(const qvString& text, size_type n)
{
    qvString result;
    if (text.m_Text.empty())
        return result;
    // Dividing the maximum avoids the overflow that multiplying length by n could cause before the
    // test.
    if (n > result.m_Text.max_size() / text.m_Text.size())
        throw std::length_error("qvString::Repeat");
    result.m_Text.reserve(text.m_Text.size() * n);
    for (size_type i = 0; i < n; ++i)
        result.m_Text += text.m_Text;
    return result;
}

void qvString::Reverse()
{
    // Only the part before the first NUL is reversed; anything from there on keeps its place.
    const size_type n = std::strlen(m_Text.c_str());
    std::reverse(m_Text.begin(), m_Text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Overwrites from up to but not including to: "abcdef" filled with "*" from 1 to 3 becomes
// "a**def". npos means the start for from and the end for to; the length does not change.
void qvString::Fill(char ch, size_type from, size_type to)
{
    if (from == npos)
        from = 0;
    if (from >= m_Text.size())
        return;
    if (to == npos || to > m_Text.size())
        to = m_Text.size();
    for (size_type i = from; i < to; ++i)
        m_Text[i] = ch;
}

// Inserts the part of other from partStart up to but not including partEnd, or all of it when
// partStart is npos: "wxyz" with 1 and 3 put into "ab" at 1 gives "axyb". A pos equal to the
// length appends. The return value is the resulting length, also when nothing was inserted.
size_type qvString::Insert(size_type pos, const qvString& other, size_type partStart, size_type partEnd)
{
    if (pos > m_Text.size() || other.m_Text.empty())
        return m_Text.size();
    if (partStart == npos) {
        m_Text.insert(pos, other.m_Text);
        return m_Text.size();
    }
    if (partStart >= other.m_Text.size())
        return m_Text.size();
    if (partEnd == npos || partEnd > other.m_Text.size())
        partEnd = other.m_Text.size();
    if (partEnd > partStart)
        m_Text.insert(pos, other.m_Text, partStart, partEnd - partStart);
    return m_Text.size();
}

// Cuts a part out and returns it: position 2 and count 3 take "cde" from "abcdef" and leave "abf".
// A count past the end takes what is there; a pos past the end changes nothing.
qvString qvString::Extract(size_type pos, size_type count)
{
    if (m_Text.empty() || pos >= m_Text.size())
        return qvString();
    qvString taken(m_Text.substr(pos, count));
    m_Text.erase(pos, count);
    return taken;
}
