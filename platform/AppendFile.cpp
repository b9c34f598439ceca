/*
 * Keeps one append-mode descriptor under an exclusive flock from Open to Close. Open also notes
 * the file's device and inode, which StillAt compares with whatever the path names later. Write
 * and Truncate act on the descriptor, so they still reach the original file after a rename.
 */
#include "platform/AppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    struct stat info {};
    // LOCK_NB refuses a held lock at once instead of waiting. The members are set only after both
    // calls succeed, so a failed Open leaves the object closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    m_Device = info.st_dev;
    m_Inode = info.st_ino;
    m_SizeAtOpen = info.st_size;
    return true;
}

bool AppendFile::Write(const char* bytes, std::size_t length)
{
    if (m_Fd < 0)
        return false;
    size_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than asked; the loop continues from done.
        ssize_t n = ::write(m_Fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AppendFile::StillAt(const std::string& path) const
{
    if (m_Fd < 0)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == m_Device && info.st_ino == m_Inode;
}

bool AppendFile::Truncate()
{
    return m_Fd >= 0 && ::ftruncate(m_Fd, 0) == 0;
}

void AppendFile::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);   // also drops the lock
        m_Fd = -1;
    }
}

} // namespace platform
