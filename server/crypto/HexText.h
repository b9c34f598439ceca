#pragma once
// The server's hex text: upper case, two characters per byte, high nibble first.
// Reading takes only '0'..'9' and 'A'..'F'; any other character counts as the digit 0,
// which is what the lanes and OLMS rely on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

std::string BytesToHex(size_t count, const unsigned char* bytes);

// pair[0] is the high nibble, pair[1] the low one.
unsigned char HexPairToByte(const char* pair);

// count is 0 unless the text has an even length; then every pair becomes one byte of
// buffer (which is resized to hold exactly them).
bool TranslateHexStringToByteArray(size_t& count, std::vector<unsigned char>& buffer, std::string_view hex);

// Keeps each character of text whose mask byte at the same position is not 1. A mask
// shorter than the text keeps the characters past its end.
std::string MaskSelect(std::string_view text, const unsigned char* mask, size_t maskLength);
