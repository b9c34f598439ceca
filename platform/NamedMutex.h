#pragma once
// A machine-wide named mutex as the single-instance rule uses it: an exclusive flock
// on a lock file named after the mutex in the runtime folder. The lock dies with the
// process, so a crashed instance never blocks the next one.

#include <string>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() { Release(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // true when this object now holds the mutex; false when another holder has it or
    // the lock file cannot be opened.
    bool Take(const std::string& name);
    void Release();
    bool Held() const { return m_Fd >= 0; }

    // The lock file of a name in the runtime folder: "Global\" and path separators
    // cannot make it leave the folder.
    static std::string LockFilePath(const std::string& name);

private:
    int m_Fd = -1;
};

} // namespace platform
