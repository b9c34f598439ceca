#include "utility/qvString.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include <openssl/rand.h>

namespace {

std::string DecimalText(long long value)
{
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

qvString::qvString(const char* text, size_type length)
{
    if (text == nullptr)
        return;
    if (length == npos)
        m_Text.assign(text);
    else
        m_Text.assign(text, length);
}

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
    m_Text = PartOf(other.m_Text, pos, count);
    return *this;
}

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

qvString& qvString::operator+=(const wchar_t* text)
{
    if (text == nullptr)
        return *this;
    for (const wchar_t* p = text; (static_cast<unsigned long>(*p) & 0xFFu) != 0; ++p)
        m_Text += static_cast<char>(static_cast<unsigned long>(*p) & 0xFFu);
    return *this;
}

bool qvString::IsEmpty(bool blank) const
{
    if (m_Text.empty())
        return true;
    return blank && m_Text.find_first_not_of(WhitespaceChars.m_Text) == std::string::npos;
}

void qvString::Clear(bool wipe)
{
    if (wipe)
        Wipe();
    m_Text.clear();
}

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
    if (n >= m_Text.size())
        return *this;
    return qvString(m_Text.substr(m_Text.size() - n));
}

qvString qvString::Mid(size_type pos, size_type count) const
{
    return qvString(PartOf(m_Text, pos, count));
}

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
        while (*p != '\0' && std::strchr("-+0 #*", *p) != nullptr) {
            if (*p == '#')
                total += 2;
            else if (*p == '*') {
                const int w = va_arg(args, int);
                width = w < 0 ? -static_cast<long long>(w) : w;
            }
            ++p;
        }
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
            if (m == 'h') narrow = true;
            else if (m == 'l') { big = wide; wide = true; }
            else if (m == 'L' || m == 'q' || m == 'j') big = true;
            else if (m == 'z' || m == 't') wide = true;
            else if (m == 'N') {}
            else break;
            ++p;
        }
        const char type = *p;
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
                item = s == nullptr ? 6 : (*s == '\0' ? 1 : static_cast<long long>(std::strlen(s)));
            } else {
                const wchar_t* s = va_arg(args, const wchar_t*);
                item = s == nullptr ? 6
                     : (*s == L'\0' ? 1 : static_cast<long long>(std::wcslen(s) * MB_LEN_MAX));
            }
            textItem = true;
            break;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p':
            if (type == 'p')
                (void)va_arg(args, void*);
            else if (big)
                (void)va_arg(args, long long);
            else if (wide)
                (void)va_arg(args, long);
            else
                (void)va_arg(args, int);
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
            item = precision + 318 > width ? precision + 318 : width;
            break;
        case 'n':
            (void)va_arg(args, void*);
            item = 0;
            break;
        default:
            item = 0;
            break;
        }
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

qvString::size_type qvString::FormatV(const char* format, va_list args)
{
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
            va_copy(formatArgs, args);
            const int n = std::vsnprintf(buffer.get(), size, format, formatArgs);
            va_end(formatArgs);
            if (n < 0)
                return 0;
            if (static_cast<size_type>(n) < size) {
                m_Text.assign(buffer.get());
                return m_Text.size();
            }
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

qvString qvString::NewGuidText()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return qvString();
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);   // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);   // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return qvString(text);
}

bool qvString::IsTrue() const
{
    if (m_Text.empty())
        return false;
    std::string upper(m_Text.c_str());
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return TruthWords.count(qvString(upper)) != 0;
}
