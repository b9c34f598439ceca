/*
 * Reads and writes one file by path, opening it only when a call first needs it. Write and Read
 * either use the handle kept in the object or, with closeAfter, one of their own that ends with
 * the call. ReadLine works on the kept handle through a block buffer, and m_LinePosition carries
 * its place from call to call, with kLineStart and kLineEnd as markers. SeekToStart and SeekToEnd
 * set those markers along with the file offset. Failures throw qvException with the path in the
 * message, and Close returns the object to an empty state without a path.
 */
#include "utility/qvFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/qvException.h"
#include "utility/qvFileSystem.h"

namespace {

// Closes a handle that a call opened for itself, also when the call throws.
class LocalHandle {
public:
    // A negative descriptor means nothing to close, so the object can be declared before it is
    // known whether the call opens a file itself.
    explicit LocalHandle(int fd = -1) : m_Fd(fd) {}
    ~LocalHandle()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // Not copyable, since two copies would close the same descriptor twice, and the second close
    // could hit a file opened in between.
    LocalHandle(const LocalHandle&) = delete;
    LocalHandle& operator=(const LocalHandle&) = delete;
    int m_Fd;
};

// write may take only part of the data, so the loop goes on with the rest. A signal interruption
// is retried; a result of 0 counts as failure because it would otherwise loop forever.
bool WriteAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Fills the buffer as far as the file allows, so a count below the request means the end of the
// file. On an error the bytes already read are not reported, only -1.
ssize_t ReadSome(int fd, char* bytes, std::size_t count)
{
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, bytes + total, count - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

} // namespace

// Only stores the settings; a missing or unreadable file shows up at the first call that opens it.
qvFile::qvFile(const qvString& path, bool overwrite, bool deleteOnClose)
    : m_Overwrite(overwrite), m_DeleteOnClose(deleteOnClose), m_Path(path)
{
}

qvFile::~qvFile()
{
    // An exception leaving a destructor would end the program, so errors while closing are dropped
    // here. Call Close directly to see them.
    try {
        Close();
    } catch (...) {
    }
}

// The format must hold exactly one %s, which receives the path. Callers count on it not returning:
// OpenForReading would otherwise hand out a negative descriptor.
void qvFile::Fail(const char* format) const
{
    throw qvException(format, m_Path.c_str());
}

int qvFile::OpenForReading() const
{
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("Failed to open file: (%s).");
    return fd;
}

std::uint64_t qvFile::SizeOf(int handle) const
{
    struct stat info {};
    if (::fstat(handle, &info) != 0)
        Fail("Failed to get file size: (%s).");
    return static_cast<std::uint64_t>(info.st_size);
}

void qvFile::MoveTo(int handle, std::uint64_t position, const char* message) const
{
    if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(position))
        Fail(message);
}

std::size_t qvFile::Write(const void* bytes, std::size_t count, bool closeAfter)
{
    LocalHandle local;
    // With closeAfter the kept handle is ignored even if open, and the file is opened afresh.
    int handle = closeAfter ? -1 : m_Handle;
    if (handle < 0) {
        handle = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (handle < 0)
            Fail("Failed to create/open file: (%s).");
        // The handle gets its owner before the next step that can throw, so a failure below does
        // not leak it.
        if (closeAfter)
            local.m_Fd = handle;
        else
            m_Handle = handle;
        const std::uint64_t size = SizeOf(handle);
        // Runs only when this call opened the file. Overwriting empties it and appending moves to
        // its end; later writes on the kept handle just continue from there, so overwrite clears
        // the file once per opening.
        if (size != 0) {
            MoveTo(handle, 0, "Failed to move position in file: (%s).");
            if (m_Overwrite) {
                if (::ftruncate(handle, 0) != 0)
                    Fail("Failed to truncate file: (%s).");
            } else {
                MoveTo(handle, size, "Failed to move position in file: (%s).");
            }
        }
    }
    if (!WriteAll(handle, static_cast<const char*>(bytes), count))
        Fail("Failed to write to file: (%s).");
    return count;
}

std::size_t qvFile::Read(qvString& text, long long maximum, bool closeAfter)
{
    text.Clear();
    LocalHandle local;
    int handle = closeAfter ? -1 : m_Handle;
    std::uint64_t length = 0;
    // A handle that is already open is not rewound. Reading starts at its current offset, while
    // length is still the size of the whole file.
    if (handle >= 0) {
        length = SizeOf(handle);
    } else {
        handle = OpenForReading();
        if (closeAfter)
            local.m_Fd = handle;
        else
            m_Handle = handle;
        length = SizeOf(handle);
        if (length != 0)
            MoveTo(handle, 0, "Failed to move position in file: (%s).");
    }
    // Any negative maximum means no limit; a maximum above the length changes nothing.
    if (maximum != -1 && maximum >= 0 && static_cast<std::uint64_t>(maximum) < length)
        length = static_cast<std::uint64_t>(maximum);
    std::string buffer;
    try {
        buffer.resize(length);
    } catch (const std::bad_alloc&) {
        throw qvException("Failed to copy byte stream: (Out of memory).");
    } catch (const std::length_error&) {
        throw qvException("Failed to copy byte stream: (Out of memory).");
    }
    const ssize_t n = ReadSome(handle, buffer.data(), buffer.size());
    if (n < 0)
        Fail("Failed to read from file: (%s).");
    // With 100 bytes in the file and the offset at 40, 60 arrive although 100 were asked for. That
    // is accepted once the extra read finds nothing more.
    if (static_cast<std::uint64_t>(n) < length) {
        // Short only at the end of the file: one more byte must not come.
        char extra = 0;
        if (ReadSome(handle, &extra, 1) != 0)
            Fail("Failed to read from file: (%s).");
    }
    text.Assign(buffer.data(), static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

std::size_t qvFile::ReadBlock()
{
    // Zeroing the whole buffer first puts a 0 right after the data of a short last block; without
    // it ReadLine would run on into bytes of the block before.
    std::memset(m_LineBuffer.get(), 0, kBlockSize + 1);
    const ssize_t n = ReadSome(m_Handle, m_LineBuffer.get(), kBlockSize);
    if (n < 0)
        Fail("Failed to read from file: (%s).");
    return static_cast<std::size_t>(n);
}

// Returns the next line with its end-of-line text, or a piece of at most limit characters, and 0
// when there is none. With "\r\n", the text "ab\r\ncd" gives "ab\r\n" and then "cd". A 0 byte in
// the data is taken as the end of the text.
std::size_t qvFile::ReadLine(qvString& text, const qvString& endOfLine, std::uint32_t limit)
{
    text.Clear();
    // The call after the last line returns 0 and rearms the start, so the one after that reads the
    // file from its beginning again.
    if (m_LinePosition == kLineEnd) {
        m_LinePosition = kLineStart;
        return 0;
    }
    if (endOfLine.IsEmpty())
        throw qvException("The end of line (EOL) parameter cannot be empty.");
    if (m_Handle < 0)
        m_Handle = OpenForReading();
    if (m_LinePosition == kLineStart) {
        const std::uint64_t size = SizeOf(m_Handle);
        if (size != 0) {
            MoveTo(m_Handle, 0, "Failed to move position in file: (%s).");
            if (!m_LineBuffer) {
                // One byte more than a block, always 0, so a scan stops inside the buffer.
                m_LineBuffer.reset(new (std::nothrow) char[kBlockSize + 1]);
                if (!m_LineBuffer)
                    throw qvException("Failed to copy byte stream: (Out of memory).");
            }
        }
        // An empty file on first use has no buffer yet, and there is nothing to read.
        if (!m_LineBuffer)
            return 0;
    }
    // A position at or past the block size means the previous call used the block up exactly, so
    // the next one is loaded first.
    if (m_LinePosition == kLineStart || m_LinePosition >= kBlockSize) {
        if (ReadBlock() == 0) {
            m_LinePosition = kLineStart;
            return 0;
        }
        m_LinePosition = 0;
    }
    if (limit == 0)
        return 0;

    const char* buffer = m_LineBuffer.get();
    const std::string& eol = endOfLine.Std();
    std::size_t pos = m_LinePosition;
    std::size_t lineStart = pos;
    std::size_t matched = 0;
    std::uint64_t scanned = 0;
    bool finishingEnding = false;
    for (;;) {
        // The line runs over the block's edge: what was seen is saved before ReadBlock overwrites
        // it. matched is kept, so an ending split over two blocks is still recognised.
        if (pos >= kBlockSize) {
            text.Append(buffer + lineStart, pos - lineStart);
            if (ReadBlock() == 0) {
                m_LinePosition = kLineEnd;
                break;
            }
            pos = 0;
            lineStart = 0;
            continue;
        }
        const char ch = buffer[pos];
        if (ch == '\0') {
            text.Append(buffer + lineStart, pos - lineStart);
            m_LinePosition = kLineEnd;
            break;
        }
        // Tested before the character is consumed, so pos already points at the first character of
        // the next line.
        if (matched == eol.size()) {
            text.Append(buffer + lineStart, pos - lineStart);
            m_LinePosition = static_cast<std::uint16_t>(pos);
            break;
        }
        if (finishingEnding && ch != eol[matched]) {
            // Not an end of line after all: the piece stops at the limit's overrun.
            text.Append(buffer + lineStart, pos - lineStart);
            m_LinePosition = static_cast<std::uint16_t>(pos);
            break;
        }
        if (matched == 0) {
            if (ch == eol[0])
                matched = 1;
        } else if (ch == eol[matched]) {
            ++matched;
        } else {
            matched = 0;
        }
        ++pos;
        // With limit 3 and "\r\n", "ab\r\n" reaches the limit after the '\r' and returns all 4
        // characters, while "ab\rc" stops at "ab\r". Once past the limit scanned no longer equals
        // it, so this branch is not entered again.
        if (++scanned == limit) {
            // A limit inside the end-of-line text would split the line's ending over two
            // pieces and so lose where the line ends; the piece takes the rest of it.
            if (matched > 0 && matched < eol.size()) {
                finishingEnding = true;
                continue;
            }
            text.Append(buffer + lineStart, pos - lineStart);
            m_LinePosition = static_cast<std::uint16_t>(pos);
            break;
        }
    }
    return text.Length();
}

// Resets the line position together with the offset, so the next ReadLine loads a new block
// instead of going on in the old one.
void qvFile::SeekToStart()
{
    if (m_Handle < 0) {
        m_Handle = OpenForReading();
        m_LinePosition = kLineStart;
        return;
    }
    if (::lseek(m_Handle, 0, SEEK_SET) != 0)
        Fail("Failed to move to the beginning in file: (%s).");
    m_LinePosition = kLineStart;
}

void qvFile::SeekToEnd()
{
    // A file opened here is also moved to its end, so the call means the same either way.
    if (m_Handle < 0)
        m_Handle = OpenForReading();
    if (::lseek(m_Handle, 0, SEEK_END) < 0)
        Fail("Failed to move to the end in file: (%s).");
    // The next ReadLine therefore returns 0, and the one after it starts over at the top.
    m_LinePosition = kLineEnd;
}

bool qvFile::IsAtStart() const
{
    // Seeking by 0 from the current place reports the offset without moving it. A file not yet
    // opened counts as at its start.
    return m_Handle < 0 || ::lseek(m_Handle, 0, SEEK_CUR) == 0;
}

bool qvFile::IsAtEnd() const
{
    if (m_Handle < 0)
        return false;
    struct stat info {};
    const off_t position = ::lseek(m_Handle, 0, SEEK_CUR);
    // The offset compared is the descriptor's, which ReadLine advances by blocks and not by lines.
    // An open empty file is at its start and its end at once.
    return ::fstat(m_Handle, &info) == 0 && position >= info.st_size;
}

void qvFile::Truncate()
{
    if (m_Handle < 0 || SizeOf(m_Handle) == 0)
        return;
    // ftruncate leaves the offset alone; without this move the next write would land at the old
    // place and leave a gap of zeros before it.
    MoveTo(m_Handle, 0, "Failed to move position in file: (%s).");
    if (::ftruncate(m_Handle, 0) != 0)
        Fail("Failed to truncate file: (%s).");
}

void qvFile::Close()
{
    if (m_Handle >= 0)
        ::close(m_Handle);
    // Unlinking needs the path, so it comes before the fields are cleared. It applies even if the
    // file was never opened through this object.
    if (m_DeleteOnClose && FileExists(m_Path))
        ::unlink(m_Path.c_str());
    m_LineBuffer.reset();
    m_Overwrite = false;
    m_DeleteOnClose = false;
    m_Handle = -1;
    m_LinePosition = kLineStart;
    // With the path gone the object cannot open its file again. A second Close, such as the
    // destructor's, finds no handle and no delete flag and does nothing more.
    m_Path.Clear();
}
