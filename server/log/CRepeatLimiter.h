#pragma once
// Keeps what unauthenticated peers can put into the log bounded: per key (a peer
// address), the first few items of each short window are let through and the rest
// are only counted; each window's count is handed out once, after the window, for a
// single summary line. The number of keys it follows is bounded as well: beyond it
// the newcomers share one key.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CRepeatLimiter {
public:
    using Clock = std::function<uint64_t()>; // milliseconds, never going back

    struct Summary {
        std::string key;
        long heldBack = 0;   // items counted and not let through
        long lines = 0;      // lines those items would have written
    };

    // The key the newcomers share once `maxKeys` are followed.
    static constexpr const char* kOtherKeys = "other addresses";

    CRepeatLimiter(int allowedPerWindow, int windowMs, std::size_t maxKeys, Clock clock = {});

    // true when the key's next item may be logged in full.
    bool Allow(const std::string& key);
    // An item of the key that was not let through, with the lines it did not write.
    void CountHeldBack(const std::string& key, long lines);
    // Summaries of the windows that have ended (all, with everything), each once.
    std::vector<Summary> TakeDue(bool everything = false);

    int WindowMs() const { return m_WindowMs; }

private:
    struct Window {
        uint64_t start = 0;
        int allowed = 0;
        long heldBack = 0;
        long lines = 0;
    };
    uint64_t Now() const;
    const std::string& KeyFor(const std::string& key);

    const int m_AllowedPerWindow;
    const int m_WindowMs;
    const std::size_t m_MaxKeys;
    Clock m_Clock;
    std::mutex m_Lock;
    std::map<std::string, Window> m_Windows;
    std::string m_Other = kOtherKeys;
};
