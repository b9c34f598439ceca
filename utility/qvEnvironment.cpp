/*
 * Answers questions about the process's surroundings: environment variables, well-known folders,
 * the running module, disks and the current folder, and takes path text apart. Folder lookups
 * start from an environment variable and fall back to a path under HOME or a fixed one. The path
 * helpers work on text alone, except FolderOf, which can also ask the file system whether the path
 * exists. A failed lookup mostly shows as an empty string, 0 or false, while CreateTempFile
 * throws. The one state kept between calls is the command shell, cached behind a mutex.
 */
#include "utility/qvEnvironment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "utility/qvException.h"
#include "utility/qvFileSystem.h"

namespace {

bool IsSeparator(char ch)
{
    return ch == '\\' || ch == '/';
}

// A variable that is set but empty is treated like an unset one, so the fallback applies to both.
qvString EnvironmentOr(const char* name, const qvString& fallback)
{
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? qvString(value) : fallback;
}

// Adds a '/' only where one is needed: "/tmp" and "/tmp/" both give "/tmp/x". An empty folder
// gives the bare name, and an empty name gives the folder with its trailing '/'.
qvString Joined(const qvString& folder, const char* name)
{
    qvString path = folder;
    if (!path.IsEmpty() && path.CharAt(path.Length() - 1) != '/')
        path += '/';
    path += name;
    return path;
}

// Relies on HOME alone; without it the result is empty, and callers must not build a path on that.
qvString HomeFolder()
{
    return EnvironmentOr("HOME", qvString());
}

// XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
qvString XdgFolder(const char* variable, const char* fallback)
{
    // A relative value is passed over, since it would mean a different folder whenever the current
    // folder changes.
    const qvString value = EnvironmentOr(variable, qvString());
    if (value.CharAt(0) == '/')
        return value;
    const qvString home = HomeFolder();
    return home.IsEmpty() ? qvString() : Joined(home, fallback);
}

// The stand-in for an all-users documents folder: a folder that only this account can
// enter, made on first use. A folder that others could reach, or a link, is not used.
qvString PrivateDocumentsFolder()
{
    const qvString data = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (data.IsEmpty())
        return qvString();
    const qvString folder = Joined(data, "common-documents");
    // mkdir creates just the last level, so the parent must exist first. Its result is not looked
    // at because the folder normally exists from an earlier call; the check below decides either
    // way.
    CreateFolderPath(data);
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    // lstat does not follow a link, so a link fails the directory test. The mask keeps the group
    // and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return qvString();
    return folder;
}

// Takes the first absolute entry of a colon-separated list: "share:/usr/share:/opt" gives
// "/usr/share". The fallback is used when no entry starts with '/'.
qvString FirstOf(const qvString& list, const char* fallback)
{
    std::vector<qvString> entries;
    list.Split(":", entries, true, false);
    for (const auto& entry : entries)
        if (entry.CharAt(0) == '/')
            return entry;
    return qvString(fallback);
}

// The remembered shell. The lock covers the other fields, and full and name mean something only
// once found is true.
struct CommandShell {
    std::mutex lock;
    bool found = false;
    qvString full;
    qvString name;
};

CommandShell& Shell()
{
    // A local static is built on the first call, and the language makes that safe when several
    // threads arrive together.
    static CommandShell shell;
    return shell;
}

} // namespace

// Unset and empty variables both count as not found. The value is returned as a string of its own
// because a later setenv may invalidate the pointer that getenv gives.
qvString ReadEnvironmentVariable(const qvString& name, bool* found)
{
    // Cleared before any return, so the caller's flag is defined on every path.
    if (found != nullptr)
        *found = false;
    if (name.IsEmpty())
        return qvString();
    // No fixed buffer: a long value is read whole.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0')
        return qvString();
    if (found != nullptr)
        *found = true;
    return qvString(value);
}

qvString CommandShellPath(bool fullPath, bool throwWhenMissing)
{
    CommandShell& shell = Shell();
    std::lock_guard<std::mutex> hold(shell.lock);
    // Only a success is remembered. While SHELL is missing each call looks again; once it was
    // found, later changes to it go unnoticed. "/bin/bash" is kept as full "/bin/bash" and name
    // "bash".
    if (!shell.found) {
        bool found = false;
        const qvString value = ReadEnvironmentVariable(qvString("SHELL"), &found);
        if (found) {
            shell.full = value;
            shell.name = FileNameOf(value, true);
            shell.found = true;
        }
    }
    if (!shell.found) {
        if (throwWhenMissing)
            throw qvException("A command shell environment could not be found.");
        return qvString();
    }
    return fullPath ? shell.full : shell.name;
}

qvString PathStub(const qvString&)
{
    return qvString();
}

qvString ModulePath(const void* address, bool folderOnly)
{
    qvString path;
    if (address == nullptr) {
        char buffer[PATH_MAX] = {};
        // readlink writes no terminating zero, so the length it returns sets the end of the
        // string.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            path = qvString(buffer, static_cast<std::size_t>(n));
    } else {
        // dladdr finds the loaded object whose mapped range contains the address, so a function's
        // own address leads to its library.
        Dl_info info{};
        if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr)
            path = qvString(info.dli_fname);
    }
    if (folderOnly)
        return FolderOf(path, true, false, 0);
    return path;
}

qvString GetSpecialFolderPath(int index)
{
    // Only index 2 creates and checks a folder; the others compute a path that may not exist. The
    // ones built on XdgFolder are empty when neither their variable nor HOME helps.
    switch (index) {
    case 0: return XdgFolder("XDG_DATA_HOME", ".local/share");
    case 1: return FirstOf(EnvironmentOr("XDG_DATA_DIRS", qvString()), "/usr/local/share");
    case 2: return PrivateDocumentsFolder();
    case 3: return XdgFolder("XDG_DESKTOP_DIR", "Desktop");
    case 4: return XdgFolder("XDG_STATE_HOME", ".local/state");
    case 5: return XdgFolder("XDG_DOCUMENTS_DIR", "Documents");
    case 6: return qvString("/opt");
    default: return qvString();
    }
}

qvString TempFolder(bool trailingSeparator, bool shortForm)
{
    qvString folder = EnvironmentOr("TMPDIR", qvString("/tmp"));
    if (!shortForm) {
        // The long form resolves links and relative parts. If that fails the text stays as it was,
        // so the folder returned need not exist.
        char resolved[PATH_MAX] = {};
        if (::realpath(folder.c_str(), resolved) != nullptr)
            folder = qvString(resolved);
    }
    // Stops at one character so that the root "/" survives; "/var/tmp//" becomes "/var/tmp".
    while (folder.Length() > 1 && folder.CharAt(folder.Length() - 1) == '/')
        folder = folder.Left(folder.Length() - 1);
    if (trailingSeparator && folder.CharAt(folder.Length() - 1) != '/')
        folder += '/';
    if (folder.IsEmpty())
        throw qvException("Unable to get \"Windows\" temporary folder.");
    return folder;
}

qvString CreateTempFile(const qvString& prefix, const qvString& folder)
{
    const qvString where = folder.IsEmpty() ? TempFolder(false, false) : folder;
    // Joining an empty name only makes sure of the '/' before the prefix.
    qvString pattern = Joined(where, "");
    pattern += prefix.Left(3);
    pattern += "XXXXXX.tmp";
    std::string name = pattern.Std();
    // mkstemps makes the file exclusively, readable and writable by its owner only.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        throw qvException("Unable to create a temporary file in folder: (%s).", where.c_str());
    ::close(fd);
    // The file stays on disk with its handle closed; removing it is up to the caller.
    return qvString(name);
}

// Cuts after each separator: "/a/b" gives "", "a", "b", or "/", "a/", "b" with separators kept.
// Doubled separators give an empty element, while a trailing one adds nothing after it.
std::size_t SplitPath(const qvString& path, std::vector<qvString>& elements, bool keepSeparator)
{
    elements.clear();
    const std::string& text = path.Std();
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsSeparator(text[i]))
            continue;
        elements.emplace_back(text.substr(from, keepSeparator ? i + 1 - from : i - from));
        from = i + 1;
    }
    if (from < text.size())
        elements.emplace_back(text.substr(from));
    return elements.size();
}

// Needs something after the colon: "C:\x" gives "C:", or "C:\" with the root, but "C:" alone gives
// an empty string.
qvString DriveOf(const qvString& path, bool withRoot)
{
    if (path.Length() <= 2 || path.CharAt(1) != ':')
        return qvString();
    qvString drive = path.Left(2);
    if (withRoot)
        drive += '\\';
    return drive;
}

qvString ExtensionOf(const qvString& path, bool lowerCase)
{
    const std::size_t dot = path.Std().rfind('.');
    if (dot == std::string::npos)
        return qvString();
    qvString extension = path.Mid(dot + 1);
    if (lowerCase)
        extension.MakeLower();
    return extension;
}

// The dot is searched for after the folder is cut off, so "/a.b/c" gives "c". Without its
// extension "a.tar.gz" becomes "a.tar", and ".profile" becomes empty.
qvString FileNameOf(const qvString& path, bool keepExtension)
{
    const std::size_t separator = path.Std().find_last_of("\\/");
    qvString name = separator == std::string::npos ? path : path.Mid(separator + 1);
    if (!keepExtension) {
        const std::size_t dot = name.Std().rfind('.');
        if (dot != std::string::npos)
            name = name.Left(dot);
    }
    return name;
}

qvString FolderOf(const qvString& path, bool mustExist, bool stripDrive, int trailingKind)
{
    qvString copy = path;
    if (!copy.IsEmpty()) {
        // With mustExist, text that is no existing file is left uncut and must itself pass the
        // folder test below, so a folder may be given as well as a file.
        if (!mustExist || FileExists(copy)) {
            const std::size_t separator = copy.Std().find_last_of("\\/");
            if (separator == std::string::npos) {
                copy.Clear();
            } else {
                // A dotless name right under a drive root is taken as a folder and kept whole:
                // "C:\Data" stays, while "C:\a.txt" is cut to "C:".
                const bool underDriveRoot = separator > 0 && copy.CharAt(separator - 1) == ':' &&
                                            copy.Std().find('.') == std::string::npos;
                if (!underDriveRoot)
                    copy = copy.Left(separator == 0 ? 1 : separator);
            }
        }
        if (mustExist && !copy.IsEmpty() && !FolderExists(copy))
            copy.Clear();
    }
    // Comes after the existence tests because they need the path with its drive.
    if (stripDrive && copy.Length() > 2 && copy.CharAt(1) == ':')
        copy = copy.Mid(2);
    if (trailingKind != 0 && !copy.IsEmpty()) {
        const char tail = trailingKind == 1 ? '\\' : '/';
        if (copy.CharAt(copy.Length() - 1) != tail)
            copy += tail;
    }
    return copy;
}

bool HasWildcards(const qvString& path)
{
    return !path.IsEmpty() && path.Std().find_first_of("*?") != std::string::npos;
}

std::uint64_t DiskTotalBytes(const qvString& path)
{
    struct statvfs info {};
    if (path.IsEmpty() || ::statvfs(path.c_str(), &info) != 0)
        return 0;
    // f_blocks counts units of f_frsize, not f_bsize. Widening before the multiplication keeps
    // large disks from overflowing where the block count is 32 bits.
    return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

std::uint64_t DiskFreeBytes(const qvString& path)
{
    struct statvfs info {};
    if (path.IsEmpty() || ::statvfs(path.c_str(), &info) != 0)
        return 0;
    // f_bavail leaves out blocks reserved for the superuser, so this is what an ordinary account
    // can still use. A result of 0 can mean a full disk or a failed query.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool IsNetworkDrive(const qvString& path)
{
    struct statfs info {};
    if (path.IsEmpty() || ::statfs(path.c_str(), &info) != 0)
        return false;
    // Compared as unsigned because two of the values have the top bit of 32 set. A type not listed
    // counts as local, and so does a failed query.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x01021997UL: // 9P
    case 0x5346414FUL: // AFS
    case 0x00C36400UL: // Ceph
        return true;
    default:
        return false;
    }
}

// The current folder belongs to the whole process, so this changes how relative paths resolve in
// every thread.
bool SetCurrentFolder(const qvString& path)
{
    return !path.IsEmpty() && ::chdir(path.c_str()) == 0;
}

qvString CurrentFolder()
{
    char buffer[256] = {};
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return qvString();
    return qvString(buffer);
}
