/*
 * Reads and replaces whole files and works out which folders hold state, settings and locks. The
 * folder functions look at the environment afresh on each call and fall back to paths under the
 * home or state folder. StateFolder also creates its folder, and RuntimeFolder goes through it
 * when neither of its variables is set.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A variable set to an empty string counts as unset, so the fallback applies to it too.
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

std::string Home()
{
    return EnvOr("HOME", "/tmp");
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& out, int* errorNumber)
{
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorNumber != nullptr)
            *errorNumber = errno;
        return errno == ENOENT ? ReadResult::Absent : ReadResult::Unreadable;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errorNumber != nullptr)
                *errorNumber = errno;
            ::close(fd);
            // Drops the bytes read so far, so a half-read file cannot pass for a whole one.
            out.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode, AtomicWriteError* error)
{
    AtomicWriteError local;
    AtomicWriteError& why = error != nullptr ? *error : local;
    why = AtomicWriteError{};
    // The temporary file shares the target's folder because rename replaces in one step only
    // within one file system.
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        why.errorNumber = errno;
        return false;
    }
    why.created = true;
    // mkstemp creates the file 0600; fchmod then sets the exact mode, which the umask does not
    // narrow.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (!ok)
        why.errorNumber = errno;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why.errorNumber = errno;
            ok = false;
            break;
        }
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (ok && ::fsync(fd) != 0) {
        why.errorNumber = errno;
        ok = false;
    }
    // The descriptor is closed even after a failure, but the errno of the first failed step is
    // kept.
    if (::close(fd) != 0 && ok) {
        why.errorNumber = errno;
        ok = false;
    }
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        why.errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here does not change the result.
    int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool MakeFolder(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(path);
    // Missing parents are made first, by recursion that stops at "/" or ".". A parent's failure
    // shows up in the mkdir below.
    if (parent != path && parent != "." && parent != "/")
        MakeFolder(parent, 0755);
    // EEXIST is accepted because another process may create the folder after the first stat; the
    // last stat confirms that it is a folder.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string StateFolder()
{
    std::string dir = EnvOr("KVT_STATE_DIR", "");
    if (dir.empty())
        dir = JoinPath(EnvOr("XDG_DATA_HOME", JoinPath(Home(), ".local/share")), "corvanta");
    MakeFolder(dir, 0700);
    return dir;
}

std::string ConfigFolder()
{
    std::string dir = EnvOr("KVT_CONFIG_DIR", "");
    if (dir.empty())
        dir = JoinPath(EnvOr("XDG_CONFIG_HOME", JoinPath(Home(), ".config")), "corvanta");
    return dir;
}

std::string RuntimeFolder()
{
    std::string dir = EnvOr("KVT_RUNTIME_DIR", "");
    if (dir.empty()) {
        const std::string session = EnvOr("XDG_RUNTIME_DIR", "");
        dir = session.empty() ? JoinPath(StateFolder(), "locks") : JoinPath(session, "corvanta");
    }
    return dir;
}

} // namespace platform
