#pragma once
// A file opened for appending with exclusive access while it is open: a second
// opener (this or another process) is refused instead of interleaving its writes.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates the file when missing (never truncates it); false when it cannot be
    // opened or someone else holds it.
    bool Open(const std::string& path, unsigned mode = 0640);
    // Writes every byte; false on a write error.
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    bool Write(const char* bytes, std::size_t length);
    // Empties the open file; the next write starts it afresh.
    bool Truncate();
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    // The file's size when it was opened.
    off_t SizeAtOpen() const { return m_SizeAtOpen; }
    // Whether the open file is still the one the path names (not removed or moved
    // aside and replaced since it was opened).
    bool StillAt(const std::string& path) const;

private:
    int m_Fd = -1;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    off_t m_SizeAtOpen = 0;
};

} // namespace platform
