#pragma once
// Files and folders: tests, file times, copy, rename, delete, folder paths, listings,
// executable-image checks, GUID text and version information. A path with '*' or '?'
// stands for its first match.

#include <cstdint>
#include <map>
#include <vector>

#include "utility/qvDate.h"
#include "utility/qvString.h"

struct qvFileEntry {
    qvDate CreationTime;
    qvDate LastAccessTime;
    qvDate LastWriteTime;
    qvString Name;
    std::uint32_t Attributes = 0;
};

enum : std::uint32_t {
    qvAttrArchive = 0x0001,
    qvAttrCompressed = 0x0002,
    qvAttrFolder = 0x0004,
    qvAttrEncrypted = 0x0010,
    qvAttrHidden = 0x0020,
    qvAttrNormal = 0x0040,
    qvAttrOffline = 0x0080,
    qvAttrReadOnly = 0x0100,
    qvAttrReparsePoint = 0x0200,
    qvAttrSparse = 0x0400,
    qvAttrSystem = 0x0800,
    qvAttrTemporary = 0x1000
};

bool FileExists(const qvString& path);
bool FolderExists(const qvString& path);
std::uint32_t FileSizeOf(const qvString& path);
bool IsReadOnlyFile(const qvString& path);
// 100-nanosecond intervals since 1601-01-01 UTC; which: 0 creation, 1 last access,
// 2 last write. 0 when unknown.
std::uint64_t FileTimeOf(const qvString& path, int which);
bool FileDosTimeOf(const qvString& path, int which, std::uint16_t* dosDate, std::uint16_t* dosTime);
bool FileModifiedDate(const qvString& path, qvDate* date);
bool FileCreatedDate(const qvString& path, qvDate* date);
std::uint64_t NowFileTime(bool utc);
void NowDosDateTime(std::uint16_t* dosDate, std::uint16_t* dosTime, bool utc);
bool FileTimeToDosDateTime(std::uint64_t fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime);

bool CopyFileTo(const qvString& source, const qvString& destination, bool overwrite);
// newName is a bare name: no separator, not "." or "..".
bool RenameFile(const qvString& source, const qvString& newName);
bool SetReadOnly(const qvString& path, bool readOnly);
bool RemoveFile(const qvString& path);
// There is no recycle bin here: with the recycle flag the result is false.
bool RemoveFolder(const qvString& path, bool recycle);
// Symbolic links inside are removed as links; nothing outside the folder is touched.
bool EmptyFolder(const qvString& path);
bool CreateFolderPath(const qvString& path);

std::size_t ListFolder(const qvString& pathWithPattern, std::vector<qvFileEntry>& entries);
std::size_t ListFolderEntries(const qvString& folder, const qvString& pattern,
                              std::vector<qvFileEntry>& entries);

// ".exe" and ".dll" files must hold a Portable Executable image; other files pass.
bool CheckImageFile(const qvString& path);
qvString NewGuidString(char opening, char closing, char separator);
// Fills nothing here: files on this platform carry no version resource.
void ReadVersionInfo(const qvString& path, std::map<qvString, qvString>& info);
