#include "server/common/CommonText.h"

#include <cstring>
#include <limits>

#include "server/log/ControlBytes.h"

namespace {

void RemoveAll(std::string& text, char c)
{
    std::string kept;
    kept.reserve(text.size());
    for (char ch : text)
        if (ch != c)
            kept += ch;
    text.swap(kept);
}

// Steps shared by the formatting and the conversion: blanks go, 'C' or '-' marks the
// amount negative, signs go.
bool StripSignAndBlanks(std::string& text)
{
    bool negative = false;
    RemoveAll(text, ' ');
    if (text.find('C') != std::string::npos) {
        RemoveAll(text, 'C');
        negative = true;
    }
    if (text.find('-') != std::string::npos) {
        RemoveAll(text, '-');
        negative = true;
    }
    RemoveAll(text, '+');
    return negative;
}

// Exactly two decimals after the first '.', further ones cut; then the points go.
void FixDecimalsAndDropPoint(std::string& text)
{
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        const size_t end = point + 3;
        if (text.size() < end)
            text.append(end - text.size(), '0');
        else
            text.resize(end);
    }
    RemoveAll(text, '.');
}

// Errors the key store reports in the crypto provider's own numbers, with the
// provider's texts, so its failure lines read the same on every platform.
struct CProviderError {
    uint32_t m_Code;
    const char* m_Text;
};

const CProviderError kProviderErrors[] = {
    {0x80090001u, "Bad UID."},
    {0x80090002u, "Bad Hash."},
    {0x80090003u, "Bad Key."},
    {0x80090004u, "Bad Length."},
    {0x80090005u, "Bad Data."},
    {0x80090008u, "Invalid algorithm specified."},
    {0x8009000Bu, "Key not valid for use in specified state."},
    {0x8009000Cu, "Hash not valid for use in specified state."},
    {0x8009000Du, "Key does not exist."},
    {0x8009000Eu, "Insufficient memory was available."},
    {0x8009000Fu, "Object already exists."},
    {0x80090010u, "Access denied."},
    {0x80090015u, "Provider's public key is invalid."},
    {0x80090016u, "Keyset does not exist"},
    {0x80090020u, "An internal error occurred."},
};

} // namespace

bool IsValidAmountText(const std::string& text)
{
    const size_t length = text.size();
    if (length < 3 || length > 9)
        return false;
    const bool signedAmount = text[0] == '-';
    if (signedAmount && length > 8)
        return false;
    if (text[length - 3] != '.')
        return false;
    for (size_t i = signedAmount ? 1 : 0; i < length; ++i) {
        if (i == length - 3)
            continue;
        // Only the leading '-' is a sign; one inside would vanish when the cents are
        // made and silently change the amount ("1-2.00" would become 12.00).
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

std::string FormatAmountText(const std::string& text)
{
    std::string work = text;
    const bool negative = StripSignAndBlanks(work);
    FixDecimalsAndDropPoint(work);
    if (work.size() < 3)
        work.insert(0, 3 - work.size(), '0');
    work.insert(work.size() - 2, 1, '.');
    if (negative)
        work.insert(0, 1, '-');
    return work;
}

int32_t AmountTextToCents(const std::string& text)
{
    std::string work = text;
    const bool negative = StripSignAndBlanks(work);
    if (work.empty())
        work = ".00";
    FixDecimalsAndDropPoint(work);

    // The text comes from outside: read digits up to the first other character and
    // stop growing at the limit instead of overflowing.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (char c : work) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string CentsToAmountText(int32_t cents)
{
    return FormatAmountText(std::to_string(cents));
}

std::string SystemErrorText(uint32_t code)
{
    for (const CProviderError& error : kProviderErrors)
        if (error.m_Code == code)
            return error.m_Text;
    if (code > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return "";
    char buffer[256] = {};
    // The GNU form may hand back a static text instead of filling the buffer.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (message == nullptr || std::strncmp(message, "Unknown error", 13) == 0)
        return "";
    return message;
}

std::string BuildClientFrame(const std::string& text, bool encrypted)
{
    std::string frame;
    frame.reserve(text.size() + 6);
    frame += kFS;
    frame += encrypted ? '2' : '0';
    frame += "00";
    frame += kSTX;
    frame += text;
    frame += kETX;
    return frame;
}

std::string MaskLastFour(const std::string& text)
{
    if (text.size() < 4)
        return text;
    return text.substr(0, text.size() - 4) + "XXXX";
}

bool HasControlByte(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20)
            return true;
    return false;
}
