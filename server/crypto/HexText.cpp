/*
 * Converts bytes to hex text and back, and filters text by a byte mask, with no state between
 * calls; reading goes digit by digit through HexDigitValue, so a bad character changes a byte but
 * cannot fail a conversion.
 */
#include "server/crypto/HexText.h"

namespace {

unsigned HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

} // namespace

std::string BytesToHex(size_t count, const unsigned char* bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

unsigned char HexPairToByte(const char* pair)
{
    // "3F" gives 3, shifted to 0x30, plus 15, so 0x3F; "3f" gives 0x30.
    unsigned result = HexDigitValue(pair[0]);
    result <<= 4;
    result += HexDigitValue(pair[1]);
    return static_cast<unsigned char>(result);
}

bool TranslateHexStringToByteArray(size_t& count, std::vector<unsigned char>& buffer, std::string_view hex)
{
    count = 0;
    buffer.clear();
    // Empty text succeeds with count 0, so the return value, not count, tells an odd length.
    if (hex.size() % 2 != 0)
        return false;
    buffer.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        buffer.push_back(HexPairToByte(hex.data() + i));
        ++count;
    }
    return true;
}

std::string MaskSelect(std::string_view text, const unsigned char* mask, size_t maskLength)
{
    std::string kept;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i >= maskLength || mask[i] != 1)
            kept.push_back(text[i]);
    }
    return kept;
}
