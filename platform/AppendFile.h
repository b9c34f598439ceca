#pragma once
// A file opened for appending with exclusive access while it is open: a second
// opener (this or another process) is refused instead of interleaving its writes.

#include <string>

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
    bool Write(const std::string& bytes);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

} // namespace platform
