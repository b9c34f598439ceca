#pragma once
// Environment, special folders, the temporary folder, path text, disks and the current
// folder. Path text splits at both '\' and '/'; folders this layer builds are joined
// with '/'.

#include <cstdint>
#include <vector>

#include "utility/qvString.h"

qvString ReadEnvironmentVariable(const qvString& name, bool* found = nullptr);
// The command shell named by $SHELL: the full path, or only its file name.
qvString CommandShellPath(bool fullPath, bool throwWhenMissing);
qvString PathStub(const qvString& path);

// The file of the module that holds address (the running program for none).
qvString ModulePath(const void* address = nullptr, bool folderOnly = false);

// 0 user data, 1 data common to all users, 2 common documents (a private folder of the
// account here), 3 desktop, 4 local user state, 5 documents, 6 program files; 7..9 have no
// counterpart and give "".
qvString GetSpecialFolderPath(int index);
qvString TempFolder(bool trailingSeparator, bool shortForm);
// Creates a new empty file (0600) named prefix (first three characters), a unique part
// and ".tmp" in folder (the temporary folder when empty), and returns its path.
qvString CreateTempFile(const qvString& prefix, const qvString& folder);

std::size_t SplitPath(const qvString& path, std::vector<qvString>& elements, bool keepSeparator);
qvString DriveOf(const qvString& path, bool withRoot);
qvString ExtensionOf(const qvString& path, bool lowerCase);
qvString FileNameOf(const qvString& path, bool keepExtension);
// trailingKind: 0 none, 1 backslash, anything else slash.
qvString FolderOf(const qvString& path, bool mustExist, bool stripDrive, int trailingKind);
bool HasWildcards(const qvString& path);

std::uint64_t DiskTotalBytes(const qvString& path);
std::uint64_t DiskFreeBytes(const qvString& path);
bool IsNetworkDrive(const qvString& path);
bool SetCurrentFolder(const qvString& path);
qvString CurrentFolder();
