/*
 * Builds the info record of a bitmap and writes it with the image to a new file. MakeBitmapInfo
 * derives row and image size from the shape and stores the image size in the record;
 * WriteBitmapBytes later reads it back and refuses an image of another length. So the record is
 * made first, and the image is laid out in rows of BitmapRowBytes.
 */
#include "shell/BitmapFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Stores the low byte first, whatever the machine's byte order. Higher bits are dropped, which
// Put32 relies on for its lower half.
void Put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value)
{
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

std::uint32_t Get32(const std::uint8_t* at)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The writer's own failure value, raised by a failed step and caught before it returns.
struct CWriteFailure {};

// A write may take only part of the data, so the loop goes on from where it ended. A result of
// zero counts as failure, which keeps the loop from spinning.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CWriteFailure{};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

// Rounds up to the next class: 3 planes of 8 bits give 24, and 1 plane of 15 bits gives 16.
int ColourBitClass(const CBitmapShape& shape)
{
    const auto bits = static_cast<std::uint16_t>(shape.planes * shape.bitsPerPixel);
    if (bits == 1)
        return 1;
    if (bits <= 4)
        return 4;
    if (bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    if (bits <= 24)
        return 24;
    return 32;
}

std::uint32_t BitmapRowBytes(const CBitmapShape& shape)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(ColourBitClass(shape));
    // A row 5 pixels wide in class 24 has 120 bits, rounded up to 128, so 16 bytes.
    return static_cast<std::uint32_t>(((bits + 31) & ~std::uint64_t{31}) / 8);
}

std::vector<std::uint8_t> MakeBitmapInfo(const CBitmapShape& shape)
{
    if (shape.width <= 0 || shape.height <= 0)
        return {};
    const std::uint64_t image = static_cast<std::uint64_t>(BitmapRowBytes(shape)) * static_cast<std::uint64_t>(shape.height);
    // The margin of 0x100000 leaves room for the headers and the largest colour table, 65536
    // entries or 262144 bytes, so the file size still fits its 32-bit field.
    if (image > 0xFFFFFFFFu - 0x100000u)
        return {};
    const int colourBits = ColourBitClass(shape);
    // Class 8 gives 256 entries, so the record is 40 + 1024 = 1064 bytes long.
    const std::uint32_t colours = colourBits < 24 ? (1u << colourBits) : 0;
    std::vector<std::uint8_t> info(kBitmapInfoHeaderSize + 4 * colours, 0);
    Put32(&info[0], kBitmapInfoHeaderSize);
    Put32(&info[4], static_cast<std::uint32_t>(shape.width));
    Put32(&info[8], static_cast<std::uint32_t>(shape.height));
    Put16(&info[12], shape.planes);
    Put16(&info[14], shape.bitsPerPixel);
    Put32(&info[16], 0);   // uncompressed
    Put32(&info[20], static_cast<std::uint32_t>(image));
    Put32(&info[32], colours);
    return info;
}

std::uint32_t BitmapImageBytes(const std::vector<std::uint8_t>& info)
{
    return info.size() >= kBitmapInfoHeaderSize ? Get32(&info[20]) : 0;
}

bool WriteBitmapBytes(const std::string& path, const std::vector<std::uint8_t>& info,
                      const std::vector<std::uint8_t>& image)
{
    if (path.empty() || info.size() < kBitmapInfoHeaderSize || image.size() != BitmapImageBytes(info))
        return false;
    // O_EXCL makes the call fail if the path exists, so the unlink below can only follow a file
    // created here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = false;
    try {
        // The image starts after both headers and the colour table: 14 + 1064 = 1078 for class 8.
        const auto offset = static_cast<std::uint32_t>(kBitmapFileHeaderSize + info.size());
        std::uint8_t header[kBitmapFileHeaderSize] = {'B', 'M'};
        Put32(header + 2, offset + static_cast<std::uint32_t>(image.size()));
        Put32(header + 10, offset);
        WriteAll(fd, header, sizeof header);
        WriteAll(fd, info.data(), info.size());
        WriteAll(fd, image.data(), image.size());
        // Success is reported only after the data has been flushed and the close below has worked
        // too.
        if (::fsync(fd) != 0)
            throw CWriteFailure{};
        written = true;
    } catch (const CWriteFailure&) {
        written = false;
    }
    if (::close(fd) != 0)
        written = false;
    // The file was made here, so a part of a picture is not left for the requester.
    if (!written)
        ::unlink(path.c_str());
    return written;
}
