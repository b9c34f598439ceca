#pragma once
// One file kept open between calls: writes that append or overwrite, whole or partial
// reads, line reads with a chosen end-of-line text, seeks and truncation. Failures throw
// qvException naming the file.

#include <cstdint>
#include <memory>

#include "utility/qvString.h"

class qvFile {
public:
    static constexpr std::uint16_t kLineStart = 0xFFFF;
    static constexpr std::uint16_t kLineEnd = 0xFFFE;
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    qvFile() = default;
    explicit qvFile(const qvString& path, bool overwrite = false, bool deleteOnClose = false);
    ~qvFile();
    qvFile(const qvFile&) = delete;
    qvFile& operator=(const qvFile&) = delete;

    void SetPath(const qvString& path) { m_Path = path; }
    const qvString& Path() const { return m_Path; }
    void SetOverwrite(bool overwrite) { m_Overwrite = overwrite; }
    void SetDeleteOnClose(bool deleteOnClose) { m_DeleteOnClose = deleteOnClose; }
    bool IsOpen() const { return m_Handle >= 0; }

    std::size_t Write(const void* bytes, std::size_t count, bool closeAfter);
    // maximum -1 reads everything.
    std::size_t Read(qvString& text, long long maximum, bool closeAfter);
    // The next line, its end-of-line text included; after the last line one call gives
    // an empty text and the next starts again at the top.
    std::size_t ReadLine(qvString& text, const qvString& endOfLine, std::uint32_t limit = kNoLimit);
    void SeekToStart();
    void SeekToEnd();
    bool IsAtStart() const;
    bool IsAtEnd() const;
    void Truncate();
    void Close();

private:
    [[noreturn]] void Fail(const char* format) const;
    int OpenForReading() const;
    std::uint64_t SizeOf(int handle) const;
    void MoveTo(int handle, std::uint64_t position, const char* message) const;
    std::size_t ReadBlock();

    bool m_Overwrite = false;
    bool m_DeleteOnClose = false;
    qvString m_Path;
    int m_Handle = -1;
    std::unique_ptr<char[]> m_LineBuffer;
    std::uint16_t m_LinePosition = kLineStart;
};
