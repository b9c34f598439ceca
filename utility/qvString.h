#pragma once
// The utility library's byte-string value. Text is 8-bit (no encoding), may hold NUL
// bytes, and is always followed by a NUL so it can be read as a C string.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

class qvDate;
class qvTimeOfDay;

class qvString {
public:
    using size_type = std::string::size_type;
    static constexpr size_type npos = std::string::npos;

    // Selects the formatting constructor: qvString(qvString::Formatted, "%d", n).
    struct FormatTag {};
    static constexpr FormatTag Formatted{};

    static const std::set<qvString> TruthWords;
    static const qvString WhitespaceChars;
    static const qvString TrueText;
    static const qvString FalseText;
    static const qvString CommaText;
    static const qvString PeriodText;
    static const qvString DashText;
    static const qvString SpaceText;
    static const qvString EqualsText;
    static const qvString QuoteText;
    static const qvString CrLfText;
    static const qvString OpenParenText;
    static const qvString PlusText;
    static const qvString StarText;
    static const qvString SlashText;

    qvString() = default;
    qvString(const qvString& other) = default;
    qvString(qvString&& other) noexcept = default;
    qvString(const std::string& text) : m_Text(text) {}
    explicit qvString(const qvString* other);
    qvString(const char* text, size_type length = npos);
    explicit qvString(size_type count, char ch) : m_Text(count, ch) {}
    explicit qvString(char ch) : m_Text(1, ch) {}
    // Only a real bool selects this form, so (text, length) never converts into it.
    template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    explicit qvString(B value, int style) { SetBool(value, style); }
    explicit qvString(unsigned char value);
    explicit qvString(short value);
    explicit qvString(unsigned short value);
    explicit qvString(int value);
    explicit qvString(unsigned int value);
    explicit qvString(long value);
    explicit qvString(unsigned long value);
    explicit qvString(float value);
    explicit qvString(double value);
    explicit qvString(const qvString& text, unsigned count);
    explicit qvString(const qvDate& date);
    explicit qvString(const qvTimeOfDay& time);
    qvString(FormatTag, const char* format, ...);
    virtual ~qvString() = default;

    // Assignment. A part that starts past the end of its source is empty.
    qvString& Assign(const qvString& other);
    qvString& Assign(const std::string& text);
    qvString& Assign(const char* text);
    qvString& Assign(const qvString* other);
    qvString& Assign(const char* chars, size_type count);
    qvString& Assign(const qvString& other, size_type pos, size_type count);
    qvString& operator=(const qvString& other) = default;
    qvString& operator=(qvString&& other) noexcept = default;
    qvString& operator=(const std::string& text) { return Assign(text); }
    qvString& operator=(const char* text) { return Assign(text); }
    qvString& operator=(const qvString* other) { return Assign(other); }

    qvString& Append(const char* chars, size_type count);
    qvString& Append(const qvString& other);
    qvString& Append(const qvString& other, size_type pos, size_type count);
    qvString& Prepend(const char* chars, size_type count);
    qvString& Prepend(const qvString& other);
    qvString& Prepend(const qvString& other, size_type pos, size_type count);

    qvString& operator+=(const qvString& other) { return Append(other); }
    qvString& operator+=(const std::string& text);
    qvString& operator+=(const char* text);
    qvString& operator+=(char ch);
    qvString& operator+=(bool value);
    qvString& operator+=(unsigned char value);
    qvString& operator+=(short value);
    qvString& operator+=(unsigned short value);
    qvString& operator+=(int value);
    qvString& operator+=(unsigned int value);
    qvString& operator+=(long value);
    qvString& operator+=(unsigned long value);
    qvString& operator+=(float value);
    qvString& operator+=(double value);
    qvString& operator+=(const qvDate& date);
    qvString& operator+=(const qvTimeOfDay& time);
    // Each wide character contributes its low byte, up to the first one whose low byte is 0.
    qvString& operator+=(const wchar_t* text);

    size_type Length() const { return m_Text.size(); }
    const char* c_str() const { return m_Text.c_str(); }
    const std::string& Std() const { return m_Text; }
    char CharAt(size_type pos) const { return pos < m_Text.size() ? m_Text[pos] : '\0'; }
    bool IsEmpty(bool blank = false) const;
    void Clear(bool wipe = false);
    void Wipe();
    qvString Left(size_type n) const;
    qvString Right(size_type n) const;
    qvString Mid(size_type pos, size_type count = npos) const;

    size_type Format(const char* format, ...);
    size_type FormatV(const char* format, va_list args);
    static qvString FromFormat(const char* format, ...);
    static qvString FromFormatV(const char* format, va_list args);
    // Upper bound of the formatted length plus one; the caller's list is consumed.
    static size_type EstimateFormatLength(const char* format, va_list args);

    // Style 1 "true"/"false", 2 "1"/"0", 3 "Y"/"N"; any other style changes nothing.
    void SetBool(bool value, int style);

    static qvString NewGuidText();
    bool IsTrue() const;

    friend bool operator==(const qvString& a, const qvString& b) { return a.m_Text == b.m_Text; }
    friend bool operator<(const qvString& a, const qvString& b) { return a.m_Text < b.m_Text; }

protected:
    std::string m_Text;
};

inline const std::set<qvString> qvString::TruthWords{"TRUE", "T", "YES", "Y", "ON", "1"};
inline const qvString qvString::WhitespaceChars{"\t\n\v\f\r "};
inline const qvString qvString::TrueText{"true"};
inline const qvString qvString::FalseText{"false"};
inline const qvString qvString::CommaText{","};
inline const qvString qvString::PeriodText{"."};
inline const qvString qvString::DashText{"-"};
inline const qvString qvString::SpaceText{" "};
inline const qvString qvString::EqualsText{"="};
inline const qvString qvString::QuoteText{"\""};
inline const qvString qvString::CrLfText{"\r\n"};
inline const qvString qvString::OpenParenText{"("};
inline const qvString qvString::PlusText{"+"};
inline const qvString qvString::StarText{"*"};
inline const qvString qvString::SlashText{"/"};
