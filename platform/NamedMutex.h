#pragma once
// A named mutex as the single-instance rule uses it: an exclusive flock on a lock
// file named after the mutex in the account's lock folder. The lock dies with the
// process, so a crashed instance never blocks the next one. The folder must be the
// account's own and closed to every other account: one that another account could
// write would let it take the lock first, hold it, or delete a running server's lock
// file so that a second instance starts on the same state.

#include <string>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() { Release(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // true when this object now holds the mutex; false when another holder has it or
    // the lock cannot be trusted (Refusal() then says why).
    bool Take(const std::string& name);
    // The same lock on a file of the name in the folder given (made 0700 when missing),
    // held to the same checks as the lock folder.
    bool TakeIn(const std::string& folder, const std::string& fileName);
    void Release();
    bool Held() const { return m_Fd >= 0; }
    // Why the last Take failed other than by another holder: the folder or the lock
    // file is not safely this account's, or could not be made. Empty otherwise.
    const std::string& Refusal() const { return m_Refusal; }

    // The lock file of a name in the lock folder: "Global\" and path separators
    // cannot make it leave the folder.
    static std::string LockFilePath(const std::string& name);

private:
    int m_Fd = -1;
    std::string m_Refusal;
};

} // namespace platform
