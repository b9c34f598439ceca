#pragma once
// File-system services the server's stores rely on: private folders, whole-file reads
// that tell "absent" from "unreadable", and atomic private replacement.

#include <string>

namespace platform {

enum class ReadResult { Ok, Absent, Unreadable };

// errorNumber, when given, gets the errno of a read that was not Ok.
ReadResult ReadWholeFile(const std::string& path, std::string& out, int* errorNumber = nullptr);
// Why an atomic write failed: whether the temporary file could be made at all, and
// the errno of the step that failed.
struct AtomicWriteError {
    bool created = false;
    int errorNumber = 0;
};

// Writes to a temporary file beside path, fsyncs, renames over path, fsyncs the folder.
// The file gets the given mode (0600 by default). On failure path is untouched.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0600,
                     AtomicWriteError* error = nullptr);
// Creates the folder (and its parents) when missing; the last level gets the mode.
bool MakeFolder(const std::string& path, unsigned mode = 0700);
std::string JoinPath(const std::string& folder, const std::string& name);

// The account's private state folder: $KVT_STATE_DIR, else $XDG_DATA_HOME/corvanta,
// else ~/.local/share/corvanta. Created 0700 on first use.
std::string StateFolder();
// Deployment settings folder: $KVT_CONFIG_DIR, else $XDG_CONFIG_HOME/corvanta, else
// ~/.config/corvanta.
std::string ConfigFolder();
// The account's folder for the single-instance lock files: $KVT_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/corvanta, else "locks" in the state folder. Not created here: the
// lock makes it (0700) and checks that it is the account's alone.
std::string RuntimeFolder();

} // namespace platform
