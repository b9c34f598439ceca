/*
 * Tests, lists, copies, renames and deletes files and folders through POSIX calls. Queries resolve
 * a path with FirstMatch, which fills a stat record, and then check its type. File times travel as
 * one unsigned count of 100-nanosecond units, 0 meaning unknown, which FileTimeToParts breaks into
 * calendar parts for qvDate or the packed DOS words. Recursive deletion works on open descriptors
 * in EmptyFolderAt, while listings build their entries from lstat so that links are described as
 * links. Failures come back as false, 0 or an empty result, except in CheckImageFile and
 * NewGuidString, which throw qvException.
 */
#include "utility/qvFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <glob.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/qvEnvironment.h"
#include "utility/qvException.h"

namespace {

constexpr std::uint64_t kEpochDifference = 11644473600ULL; // seconds from 1601 to 1970

// The first match of the path (the path itself when it holds no wildcard).
bool FirstMatch(const qvString& path, struct stat& info)
{
    if (path.IsEmpty())
        return false;
    // stat follows links, so a link to a folder counts as a folder and a dangling link as missing.
    if (!HasWildcards(path))
        return ::stat(path.c_str(), &info) == 0;
    glob_t matches{};
    bool found = false;
    // Without GLOB_NOSORT the matches are sorted, so the first one is the lowest by name, not the
    // first in directory order.
    if (::glob(path.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0)
        found = ::stat(matches.gl_pathv[0], &info) == 0;
    ::globfree(&matches);
    return found;
}

// Shifts the seconds to the 1601 epoch, scales them to 100-nanosecond units and adds the
// nanoseconds over 100: 1 s and 250 ns after 1970 gives 116444736010000002. Seconds before 1970
// wrap in the unsigned cast, but the addition wraps them back, so times from 1601 on come out
// right.
std::uint64_t ToFileTime(const timespec& t)
{
    return (static_cast<std::uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ULL +
           static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// The file time of the birth, or 0 when the file system keeps none: a birth at the Unix
// epoch is a time like any other.
std::uint64_t BirthTime(const char* path, bool follow)
{
    struct statx info {};
    // Must agree with how the caller read its stat record: FileTimeOf follows links as stat does,
    // EntryOf describes the link itself as lstat does.
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // statx can succeed without supplying a birth time, so the returned mask is tested too.
    if (::statx(AT_FDCWD, path, flags, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME))
        return ToFileTime(timespec{info.stx_btime.tv_sec, static_cast<long>(info.stx_btime.tv_nsec)});
    return 0;
}

// Only the birth time needs the path, because struct stat has no field for it. A selector outside
// 0 to 2 gives 0, the unknown time.
std::uint64_t TimeOf(const char* path, const struct stat& info, int which, bool follow)
{
    switch (which) {
    case 0: return BirthTime(path, follow);
    case 1: return ToFileTime(info.st_atim);
    case 2: return ToFileTime(info.st_mtim);
    default: return 0;
    }
}

// First match's path (for wildcard paths) so birth times are read from the right file.
qvString MatchPath(const qvString& path)
{
    if (!HasWildcards(path))
        return path;
    glob_t matches{};
    qvString first;
    if (::glob(path.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0)
        first = qvString(matches.gl_pathv[0]);
    ::globfree(&matches);
    return first;
}

// Breaks a file time into calendar parts, in the local zone or UTC. Leaves parts untouched and
// returns false for 0, the unknown time, and for years that do not fit the 16-bit field.
bool FileTimeToParts(std::uint64_t fileTime, bool local, qvDateParts& parts)
{
    if (fileTime == 0)
        return false;
    // Both operands are made signed before the subtraction, so a time before 1970 becomes negative
    // seconds instead of a huge number. The division drops the fraction of a second.
    const std::time_t seconds =
        static_cast<std::time_t>(fileTime / 10000000ULL) - static_cast<std::time_t>(kEpochDifference);
    std::tm tm{};
    if ((local ? localtime_r(&seconds, &tm) : gmtime_r(&seconds, &tm)) == nullptr)
        return false;
    if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 65535)
        return false;
    // tm counts years from 1900 and months from 0. tm_sec may be 60 in a leap second and is held
    // at 59.
    parts = qvDateParts{static_cast<std::uint16_t>(tm.tm_year + 1900),
                        static_cast<std::uint16_t>(tm.tm_mon + 1),
                        static_cast<std::uint16_t>(tm.tm_mday),
                        static_cast<std::uint16_t>(tm.tm_hour),
                        static_cast<std::uint16_t>(tm.tm_min),
                        static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec), 0};
    return true;
}

// Gives a default-constructed qvDate for a time that cannot be broken down, so a missing birth
// time does not stop a listing.
qvDate FileTimeToDate(std::uint64_t fileTime, bool local)
{
    qvDateParts parts;
    if (!FileTimeToParts(fileTime, local, parts))
        return qvDate();
    return qvDate(parts);
}

// The parts are in UTC here, while EntryOf asks for local ones, so the same file can show two
// different hours. *date is written only on success.
bool DateOfFile(const qvString& path, int which, qvDate* date)
{
    if (date == nullptr)
        return false;
    const std::uint64_t time = FileTimeOf(path, which);
    qvDateParts parts;
    if (!FileTimeToParts(time, false, parts))
        return false;
    *date = qvDate(parts);
    return true;
}

// Keeps RenameFile within the source's folder: a name with either kind of slash, or a dot name,
// would lead elsewhere. A backslash is refused although Linux allows it in names.
bool IsBareName(const qvString& name)
{
    return !name.IsEmpty() && name.Std().find_first_of("/\\") == std::string::npos &&
           !(name == qvString(".")) && !(name == qvString(".."));
}

// Empties the folder open at fd. Links are unlinked, never followed; subfolders are opened
// relative to their parent so a swapped-in link cannot redirect the walk.
bool EmptyFolderAt(int fd)
{
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    // The caller must not use fd afterwards in either case.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on error; only errno tells them apart, so it is
        // cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            // If a link has replaced the folder since fstatat, O_NOFOLLOW makes this open fail.
            // Each nesting level keeps its descriptor open until its subtree is done.
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The child must be empty before AT_REMOVEDIR can succeed. The first failure ends the
            // whole walk, and what was already removed stays removed.
            ok = child >= 0 && EmptyFolderAt(child) &&
                 ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) == 0;
        } else {
            ok = ::unlinkat(::dirfd(dir), name, 0) == 0;
        }
    }
    ::closedir(dir);
    return ok;
}

// Derives the flags from the lstat record, calling stat only to learn whether a link leads to a
// folder. qvAttrNormal is set only when nothing else applies.
std::uint32_t AttributesOf(const char* path, const std::string& name, const struct stat& linkInfo)
{
    std::uint32_t flags = 0;
    struct stat info = linkInfo;
    if (S_ISLNK(linkInfo.st_mode)) {
        flags |= qvAttrReparsePoint;
        struct stat target {};
        if (::stat(path, &target) == 0 && S_ISDIR(target.st_mode))
            flags |= qvAttrFolder;
    } else if (S_ISDIR(info.st_mode)) {
        flags |= qvAttrFolder;
    }
    if (!name.empty() && name[0] == '.')
        flags |= qvAttrHidden;
    // Read-only means that no write bit is set for owner, group or others, whoever the caller is.
    if ((info.st_mode & 0222) == 0)
        flags |= qvAttrReadOnly;
    // st_blocks counts 512-byte units. A file of 1048576 bytes with 8 blocks occupies 4096 bytes,
    // fewer than its size, and is flagged sparse.
    if (S_ISREG(info.st_mode) && info.st_blocks * 512 < info.st_size)
        flags |= qvAttrSparse;
    if (flags == 0)
        flags = qvAttrNormal;
    return flags;
}

qvFileEntry EntryOf(const qvString& fullPath, const std::string& name, const struct stat& info)
{
    qvFileEntry entry;
    entry.CreationTime = FileTimeToDate(BirthTime(fullPath.c_str(), false), true);
    entry.LastAccessTime = FileTimeToDate(ToFileTime(info.st_atim), true);
    entry.LastWriteTime = FileTimeToDate(ToFileTime(info.st_mtim), true);
    entry.Name = qvString(name);
    entry.Attributes = AttributesOf(fullPath.c_str(), name, info);
    return entry;
}

// Adds a slash only where one is needed: "/tmp" and "a" give "/tmp/a", "/" and "a" give "/a". An
// empty folder leaves the name relative.
qvString JoinedPath(const qvString& folder, const qvString& name)
{
    if (folder.IsEmpty())
        return name;
    qvString path = folder;
    if (path.CharAt(path.Length() - 1) != '/')
        path += '/';
    path += name;
    return path;
}

} // namespace

// Anything that is not a folder counts as a file here, devices and sockets included.
bool FileExists(const qvString& path)
{
    struct stat info {};
    return FirstMatch(path, info) && !S_ISDIR(info.st_mode);
}

bool FolderExists(const qvString& path)
{
    struct stat info {};
    return FirstMatch(path, info) && S_ISDIR(info.st_mode);
}

// Returns the low 32 bits of the size, so a 5 GiB file gives 1073741824. A result of 0 may mean an
// empty file, a folder or no match.
std::uint32_t FileSizeOf(const qvString& path)
{
    struct stat info {};
    if (!FirstMatch(path, info) || S_ISDIR(info.st_mode))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size) & 0xFFFFFFFFULL);
}

bool IsReadOnlyFile(const qvString& path)
{
    struct stat info {};
    return FirstMatch(path, info) && !S_ISDIR(info.st_mode) && (info.st_mode & 0222) == 0;
}

std::uint64_t FileTimeOf(const qvString& path, int which)
{
    struct stat info {};
    if (!FirstMatch(path, info) || S_ISDIR(info.st_mode))
        return 0;
    // MatchPath repeats the wildcard search because FirstMatch hands back only the stat record,
    // not the name it belongs to.
    return TimeOf(MatchPath(path).c_str(), info, which, true);
}

// Packs the UTC parts into DOS words. The year has 7 bits counted from 1980, hence the limit of
// 2107; outside the range both outputs stay unchanged.
bool FileTimeToDosDateTime(std::uint64_t fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime)
{
    qvDateParts parts;
    if (!FileTimeToParts(fileTime, false, parts) || parts.Year < 1980 || parts.Year > 2107)
        return false;
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    dosDate = static_cast<std::uint16_t>(((parts.Year - 1980) << 9) | (parts.Month << 5) | parts.Day);
    // Seconds are halved to fit 5 bits, so odd ones round down: 13:45:31 gives 0x6DAF, which reads
    // back as 13:45:30.
    dosTime = static_cast<std::uint16_t>((parts.Hour << 11) | (parts.Minute << 5) | (parts.Second / 2));
    return true;
}

bool FileDosTimeOf(const qvString& path, int which, std::uint16_t* dosDate, std::uint16_t* dosTime)
{
    if (dosDate == nullptr || dosTime == nullptr)
        return false;
    const std::uint64_t time = FileTimeOf(path, which);
    return time != 0 && FileTimeToDosDateTime(time, *dosDate, *dosTime);
}

bool FileModifiedDate(const qvString& path, qvDate* date)
{
    return DateOfFile(path, 2, date);
}

bool FileCreatedDate(const qvString& path, qvDate* date)
{
    return DateOfFile(path, 0, date);
}

std::uint64_t NowFileTime(bool utc)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (!utc) {
        std::tm tm{};
        // Moves the clock by the zone offset, so that a later breakdown as UTC shows local wall
        // time; at UTC+2 this adds 7200 seconds. NowDosDateTime relies on it, since
        // FileTimeToDosDateTime always breaks down in UTC.
        if (localtime_r(&now.tv_sec, &tm) != nullptr)
            now.tv_sec += tm.tm_gmtoff;
    }
    return ToFileTime(now);
}

void NowDosDateTime(std::uint16_t* dosDate, std::uint16_t* dosTime, bool utc)
{
    if (dosDate == nullptr || dosTime == nullptr)
        return;
    FileTimeToDosDateTime(NowFileTime(utc), *dosDate, *dosTime);
}

bool CopyFileTo(const qvString& source, const qvString& destination, bool overwrite)
{
    if (!FileExists(source) || destination.IsEmpty())
        return false;
    std::error_code error;
    // copy_file refuses a destination that is the source itself, so nothing is truncated.
    const auto options = overwrite ? std::filesystem::copy_options::overwrite_existing
                                   : std::filesystem::copy_options::none;
    // The error_code overload reports failure without throwing. Without overwrite, an existing
    // destination is such a failure.
    return std::filesystem::copy_file(source.Std(), destination.Std(), options, error) && !error;
}

bool RenameFile(const qvString& source, const qvString& newName)
{
    if (!FileExists(source) || !IsBareName(newName))
        return false;
    const qvString folder = FolderOf(source, true, false, 0);
    const qvString target = JoinedPath(folder, newName);
    // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename,
    // so no file can slip in between a check and the move.
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool SetReadOnly(const qvString& path, bool readOnly)
{
    struct stat info {};
    if (!FileExists(path) || ::stat(path.c_str(), &info) != 0)
        return false;
    // Clearing removes all three write bits, but setting restores only the owner's: 0664 becomes
    // 0444 and then 0644.
    const mode_t mode = readOnly ? (info.st_mode & 07555) : ((info.st_mode & 07777) | S_IWUSR);
    return ::chmod(path.c_str(), mode) == 0;
}

// The existence test follows links but unlink does not: a link to a file is removed and its target
// kept, while a link to a folder or a dangling link gives false.
bool RemoveFile(const qvString& path)
{
    return FileExists(path) && ::unlink(path.c_str()) == 0;
}

bool RemoveFolder(const qvString& path, bool recycle)
{
    // Refuses the recycle flag before anything is deleted.
    if (path.IsEmpty() || recycle)
        return false;
    return EmptyFolder(path) && ::rmdir(path.c_str()) == 0;
}

bool EmptyFolder(const qvString& path)
{
    if (path.IsEmpty())
        return false;
    // A link given as the folder is not followed either.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    return EmptyFolderAt(fd);
}

// Creates each missing folder along the path, with modes narrowed by the umask. True means at
// least one folder was made; a path that already exists gives false.
bool CreateFolderPath(const qvString& path)
{
    if (path.IsEmpty())
        return false;
    std::vector<qvString> elements;
    SplitPath(path, elements, false);
    if (elements.size() == 1) {
        if (FolderExists(path))
            return false;
        return ::mkdir(path.c_str(), 0777) == 0;
    }
    qvString built;
    bool created = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            built += '/';
        built += elements[i];
        // The root of an absolute path and a drive are not folders to create.
        if (i == 0 && (elements[i].IsEmpty() || elements[i].EndsWith(qvString(":"), false)))
            continue;
        if (elements[i].IsEmpty() || FolderExists(built))
            continue;
        // Folders made earlier in the loop stay in place when a later one fails.
        if (::mkdir(built.c_str(), 0777) != 0)
            return false;
        created = true;
    }
    return created;
}

std::size_t ListFolder(const qvString& pathWithPattern, std::vector<qvFileEntry>& entries)
{
    const qvString pattern = FileNameOf(pathWithPattern, true);
    // The folder is cut from the text whatever the pattern matches: an existence check on
    // the whole path fails for a pattern without matches or whose first match is a folder.
    qvString folder = FolderOf(pathWithPattern, false, false, 0);
    if (folder.IsEmpty())
        folder = qvString(".");
    return ListFolderEntries(folder, pattern, entries);
}

// Appends to entries without clearing them and returns how many were added, in readdir order. An
// empty pattern asks for the folder's own entry instead of its contents.
std::size_t ListFolderEntries(const qvString& folder, const qvString& pattern,
                              std::vector<qvFileEntry>& entries)
{
    qvString where = folder;
    // Strips trailing separators but stops at one character, so "/" survives.
    while (where.Length() > 1 && (where.CharAt(where.Length() - 1) == '/' || where.CharAt(where.Length() - 1) == '\\'))
        where = where.Left(where.Length() - 1);
    if (where.IsEmpty())
        where = qvString("/");
    if (!FolderExists(where))
        return 0;
    std::size_t count = 0;
    if (pattern.IsEmpty()) {
        struct stat info {};
        if (::lstat(where.c_str(), &info) != 0)
            return 0;
        entries.push_back(EntryOf(where, FileNameOf(where, true).Std(), info));
        return 1;
    }
    // "*.*" is the everything pattern of the design, names without a dot included.
    const std::string match = pattern == qvString("*.*") ? std::string("*") : pattern.Std();
    DIR* dir = ::opendir(where.c_str());
    if (dir == nullptr)
        return 0;
    // An exception while entries are built ends the listing early; the directory is still closed,
    // and the entries added so far are kept and counted.
    try {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // With no flags, "*" also matches names that begin with a dot, unlike in a shell.
            if (::fnmatch(match.c_str(), name.c_str(), 0) != 0)
                continue;
            const qvString full = JoinedPath(where, qvString(name));
            struct stat info {};
            // An entry that vanished since readdir is skipped.
            if (::lstat(full.c_str(), &info) != 0)
                continue;
            entries.push_back(EntryOf(full, name, info));
            ++count;
        }
    } catch (...) {
    }
    ::closedir(dir);
    return count;
}

bool CheckImageFile(const qvString& path)
{
    if (path.IsEmpty())
        throw qvException("Filename cannot be empty.");
    if (!FileExists(path))
        throw qvException("Cannot find file (%s).", path.c_str());
    const qvString extension = ExtensionOf(path, true);
    if (!(extension == qvString("exe")) && !(extension == qvString("dll")))
        return true;
    // The image header is read directly: "MZ", the offset of the "PE\0\0" signature at
    // 0x3C, and the optional header's magic (PE32 or PE32+).
    bool valid = false;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        unsigned char dos[64] = {};
        if (std::fread(dos, 1, sizeof dos, file) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
            // Assembles the little-endian offset byte by byte: 80 00 00 00 in hex gives 128.
            const long offset = dos[0x3C] | (dos[0x3D] << 8) | (dos[0x3E] << 16) |
                                (static_cast<long>(dos[0x3F]) << 24);
            unsigned char pe[26] = {};
            // An offset below 64 would point back into the DOS header just read.
            if (offset >= 64 && std::fseek(file, offset, SEEK_SET) == 0 &&
                std::fread(pe, 1, sizeof pe, file) == sizeof pe) {
                // The magic follows the 4-byte signature and the 20-byte file header, hence index
                // 24 and a 26-byte read.
                const unsigned magic = pe[24] | (pe[25] << 8);
                valid = std::memcmp(pe, "PE\0\0", 4) == 0 && (magic == 0x10B || magic == 0x20B);
            }
        }
        std::fclose(file);
    }
    if (!valid)
        throw qvException("%s is not a valid Win32 application file format (not in correct "
                          "\"Portable Executable\" format).",
                          path.c_str());
    return true;
}

// Writes 16 random bytes as upper-case hex in groups of 8, 4, 4, 4 and 12 digits. A '\0' leaves
// out that delimiter: braces and hyphens give 38 characters, none at all gives 32.
qvString NewGuidString(char opening, char closing, char separator)
{
    unsigned char b[16] = {};
    if (RAND_bytes(b, sizeof b) != 1)
        throw qvException("Could not convert a GUID into a String.");
    // Only the high nibble changes, so 0xA7 becomes 0x47 and the third group starts with 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // Replaces the top two bits: 0xD2 becomes 0x92, and the fourth group starts with 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    const qvString sep = separator == '\0' ? qvString() : qvString(separator);
    qvString text;
    if (opening != '\0')
        text += opening;
    text += qvString(qvString::Formatted, "%02X%02X%02X%02X%s%02X%02X%s%02X%02X%s%02X%02X%s",
                     b[0], b[1], b[2], b[3], sep.c_str(), b[4], b[5], sep.c_str(), b[6], b[7],
                     sep.c_str(), b[8], b[9], sep.c_str());
    for (int i = 10; i < 16; ++i)
        text += qvString(qvString::Formatted, "%02X", b[i]);
    if (closing != '\0')
        text += closing;
    return text;
}

void ReadVersionInfo(const qvString&, std::map<qvString, qvString>& info)
{
    // Drops pairs left from an earlier call, so a reused map does not describe another file.
    info.clear();
}
