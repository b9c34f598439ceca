#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace platform {

namespace {

std::string ErrorText(int error)
{
    return std::strerror(error);
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string OtherOwnerWhy(const std::string& what, const struct stat& st)
{
    if (st.st_uid != ::geteuid())
        return what + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
    return {};
}

// Why a folder may not hold the locks: it is another account's, or another account
// may make, replace or remove files in it. Empty when it is ours alone.
std::string FolderNotOwnWhy(const std::string& what, const struct stat& st)
{
    if (st.st_uid != ::geteuid())
        return OtherOwnerWhy(what, st);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return what + " can be written by other accounts (mode " + ModeText(st.st_mode) + ")";
    return {};
}

// The lock folder, opened without following a link in its last step; made 0700 when
// missing. -1 with the reason when it cannot be trusted.
int OpenLockFolder(const std::string& folder, std::string& why)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(folder.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        MakeFolder(folder, 0700);
        fd = ::open(folder.c_str(), flags);
    }
    const std::string what = "lock folder " + folder;
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = what + " is a symbolic link";
        else if (error == ENOTDIR)
            why = what + " is not a folder";
        else
            why = what + " cannot be opened: " + ErrorText(error);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        why = what + " cannot be examined: " + ErrorText(errno);
    else
        why = FolderNotOwnWhy(what, st);
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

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
    const std::string path = LockFilePath(name);
    return TakeIn(path.substr(0, path.find_last_of('/')), BaseNameOf(path));
}

bool NamedMutex::TakeIn(const std::string& folder, const std::string& fileName)
{
    Release();
    m_Refusal.clear();
    const std::string path = JoinPath(folder, fileName);
    const int folderFd = OpenLockFolder(folder, m_Refusal);
    if (folderFd < 0)
        return false;
    // Relative to the folder just checked, so a folder swapped meanwhile is not used;
    // never through a link, never blocking on something that is not a plain file.
    const int fd = ::openat(folderFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(folderFd);
    const std::string what = "lock file " + path;
    if (fd < 0) {
        m_Refusal = what + (openError == ELOOP ? " is a symbolic link" : " cannot be opened: " + ErrorText(openError));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        m_Refusal = what + " cannot be examined: " + ErrorText(errno);
    else if (!S_ISREG(st.st_mode))
        m_Refusal = what + " is not a plain file";
    else
        m_Refusal = OtherOwnerWhy(what, st);
    // Read access is enough to hold a flock: nobody else may open it at all.
    if (m_Refusal.empty() && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        m_Refusal = what + " cannot be made private: " + ErrorText(errno);
    if (!m_Refusal.empty()) {
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            m_Refusal = what + " cannot be locked: " + ErrorText(error);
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
