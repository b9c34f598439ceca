#pragma once
// The Windows bitmap file (BMP) of a picture: a 14-byte file header, the 40-byte info
// header with its colour table, then the rows bottom-up, each padded to 4 bytes.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t kBitmapFileHeaderSize = 14;
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

struct CBitmapShape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitsPerPixel = 32;
};

// The colour-bit class of planes x bits per pixel: 1, 4, 8, 16, 24 or 32.
int ColourBitClass(const CBitmapShape& shape);
// Bytes of one stored row: width x class bits, rounded up to whole 32-bit words.
std::uint32_t BitmapRowBytes(const CBitmapShape& shape);
// The info record: the 40-byte header with its fields set, followed by a zeroed colour
// table (2^class entries of 4 bytes below class 24, none from 24 on). Empty for a
// shape that cannot be stored (no pixels, or an image beyond 4 GiB).
std::vector<std::uint8_t> MakeBitmapInfo(const CBitmapShape& shape);
std::uint32_t BitmapImageBytes(const std::vector<std::uint8_t>& info);

// Creates a new file at path (never one that exists, nor through a link) readable by
// its owner only, and writes the file header, the info record and the image. false,
// leaving no file, when any step fails or the image is not the size the info names.
bool WriteBitmapBytes(const std::string& path, const std::vector<std::uint8_t>& info,
                      const std::vector<std::uint8_t>& image);
