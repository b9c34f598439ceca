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
struct MathVariable;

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
    qvString(FormatTag, const char* format, ...) __attribute__((format(printf, 3, 4)));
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

    size_type Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    size_type FormatV(const char* format, va_list args);
    static qvString FromFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static qvString FromFormatV(const char* format, va_list args);
    // Upper bound of the formatted length plus one; the caller's list is consumed.
    static size_type EstimateFormatLength(const char* format, va_list args);

    // Style 1 "true"/"false", 2 "1"/"0", 3 "Y"/"N"; any other style changes nothing.
    void SetBool(bool value, int style);

    static qvString NewGuidText();
    bool IsTrue() const;

    // Text to number, read as a C string; an empty text gives 0. Values that do not
    // fit the result type are held at its limits.
    long ToLong() const;
    unsigned long ToULong() const;
    int ToInt() const;
    float ToFloat() const;
    double ToDouble() const;
    std::int32_t ToInt32() const;
    std::uint32_t ToUInt32() const;
    std::size_t ToSize() const;
    bool IsNumber(bool digitsOnly = false) const;

    // Writes the digits of value in base (2..36, lower-case letters) into buffer, which
    // holds at least 33 bytes; another base writes the empty text.
    static char* UIntToText(std::uint32_t value, char* buffer, int base);
    qvString DoubleToText(double value, bool assign = false);
    static qvString FormatNumber(double value, std::uint16_t decimals, bool rounding,
                                 const qvString& separator, const qvString& prefix,
                                 const qvString& suffix);
    static void HexText(const void* bytes, size_type count, qvString& output);
    // The system's text for an error number (errno on this platform); empty when it
    // has none.
    static qvString ErrorCodeText(int code, bool trim);

    // Case changes from start to the end of the text, stopping at the first NUL; a start
    // at or past the length changes the whole text.
    void MakeLower(size_type start = 0);
    void MakeUpper(size_type start = 0);
    static qvString ToLower(const qvString& text, size_type start = 0);
    static qvString ToUpper(const qvString& text, size_type start = 0);

    static qvString XmlAttribute(const qvString& name, const qvString& value);
    static qvString XmlElement(const qvString& name, const qvString& content, bool lineEnd,
                               int indent);
    static qvString XmlOpenTag(const qvString& name, bool lineEnd, int indent);
    static qvString XmlCloseTag(const qvString& name, bool lineEnd, int indent);

    // Search. Patterns are compared over their exact length, NUL bytes included.
    size_type Find(size_type start, const qvString& pattern, bool caseSensitive = true,
                   size_type n = 1, bool fromEnd = false) const;
    size_type Find(const qvString& pattern, bool caseSensitive = true, size_type n = 1,
                   bool fromEnd = false) const;
    size_type FindAll(const qvString& pattern, std::vector<int>& positions,
                      bool caseSensitive = true) const;
    size_type Count(const qvString& pattern, bool caseSensitive = true, size_type limit = npos,
                    size_type* first = nullptr) const;
    size_type FindOneOf(const qvString& set, size_type start = 0, bool caseSensitive = true,
                        bool fromEnd = false) const;
    size_type FindNotOneOf(const qvString& set, size_type start = 0, bool caseSensitive = true,
                           bool fromEnd = false) const;
    // Class bits: 1 space, 2 digit, 4 hex digit, 8 upper, 16 lower, 32 control, 64 printable.
    size_type FindCharClass(unsigned classes, size_type start = 0, bool fromEnd = false) const;
    size_type FindNotCharClass(unsigned classes, size_type start = 0, bool fromEnd = false) const;
    unsigned EdgeCharsIn(const qvString& set, unsigned which) const;
    bool StartsWith(const qvString& prefix, bool caseSensitive = true, bool skipWhite = false) const;
    bool EndsWith(const qvString& suffix, bool caseSensitive = true, bool skipWhite = false) const;
    qvString DigitsFrom(size_type start, const qvString& stopSet) const;
    int Compare(const qvString& other, bool caseSensitive = true, bool prefix = false,
                bool trim = false) const;
    int Compare(const char* other, bool caseSensitive = true, bool prefix = false,
                bool trim = false) const;

    // Editing.
    void TrimLeft();
    void TrimRight();
    void TrimLeft(const qvString& what, bool asSet);
    void TrimRight(const qvString& what, bool asSet);
    void Trim();
    void Trim(const qvString& what, bool asSet);
    static qvString Trimmed(const qvString& text);
    static qvString Trimmed(const qvString& text, const qvString& what, bool asSet);
    size_type Replace(const qvString& pattern, const qvString& replacement,
                      bool caseSensitive = true, size_type limit = npos);
    size_type ReplaceChar(char ch, char newCh, bool caseSensitive = true, size_type limit = npos);
    static qvString Replaced(const qvString& text, const qvString& pattern,
                             const qvString& replacement, bool caseSensitive = true,
                             size_type limit = npos);
    static qvString Replaced(const qvString& text, char ch, char newCh,
                             bool caseSensitive = true, size_type limit = npos);
    size_type Split(const qvString& delimiters, std::vector<qvString>& pieces, bool trim = false,
                    bool keepEmpty = false) const;
    size_type SplitRuns(std::vector<qvString>& runs) const;
    void Pad(bool atFront, const qvString& fill, size_type width);
    void Repeat(size_type n);
    static qvString Repeat(const qvString& text, size_type n);
    void Reverse();
    // Overwrites [from, to); to of npos or past the end means the end of the text.
    void Fill(char ch, size_type from = npos, size_type to = npos);
    size_type Insert(size_type pos, const qvString& other, size_type partStart = npos,
                     size_type partEnd = npos);
    qvString Extract(size_type pos, size_type count);

    // Arithmetic statements: variables are replaced by their values, parenthesised groups
    // are computed innermost first, and each flat piece strictly from left to right.
    double Evaluate(const std::vector<MathVariable>* variables = nullptr,
                    qvString* resultText = nullptr) const;
    static double Calculate(const qvString& text);
    static size_type SplitGroups(const qvString& statement, std::vector<qvString>& groups);
    bool HasOperator() const;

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

// A named value for qvString::Evaluate.
struct MathVariable {
    qvString Name;
    double Value = 0;
};
