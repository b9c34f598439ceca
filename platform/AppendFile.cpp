#include "platform/AppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

AppendFile::~AppendFile()
{
    Close();
}

bool AppendFile::Open(const std::string& path, unsigned mode)
{
    Close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    return true;
}

bool AppendFile::Write(const std::string& bytes)
{
    if (m_Fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void AppendFile::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);   // also drops the lock
        m_Fd = -1;
    }
}

} // namespace platform
