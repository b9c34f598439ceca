#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Files.h"

namespace platform {

std::string NamedMutex::LockFilePath(const std::string& name)
{
    std::string base = name;
    const std::string global = "Global\\";
    if (base.compare(0, global.size(), global) == 0)
        base.erase(0, global.size());
    for (char& c : base) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    if (base.empty() || base == "." || base == "..")
        base = "_" + base;
    return JoinPath(RuntimeFolder(), base + ".lock");
}

bool NamedMutex::Take(const std::string& name)
{
    Release();
    const std::string path = LockFilePath(name);
    // The folder is shared by every account: never follow a planted link, and take a
    // file another account made with read access only (flock needs no more).
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    return true;
}

void NamedMutex::Release()
{
    if (m_Fd >= 0) {
        ::flock(m_Fd, LOCK_UN);
        ::close(m_Fd);
        m_Fd = -1;
    }
}

} // namespace platform
