#pragma once
// Keeps what peers can put into the log bounded: per key (a peer address, a
// connection), the first few items of each short window are let through and the rest
// are only counted; each window's count is handed out once, after the window, for a
// single summary line. The items let through in a window are bounded over all keys
// too, so many keys cannot add up to much; so are the keys it follows (beyond them
// the newcomers share one key) and the summaries handed out per window (beyond them
// the rest are one summary of the shared key, after the window).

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

    // Summaries handed out per window, the shared key's included.
    static constexpr std::size_t kSummariesAtOnce = 8;

    CRepeatLimiter(int allowedPerWindow, int allowedInAll, int windowMs, std::size_t maxKeys, Clock clock = {});
    // The name of the key the newcomers share (kOtherKeys unless set).
    void SetOtherKeys(const std::string& name) { m_Other = name; }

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
    const int m_AllowedInAll;
    const int m_WindowMs;
    const std::size_t m_MaxKeys;
    Clock m_Clock;
    std::mutex m_Lock;
    std::map<std::string, Window> m_Windows;
    // The window over all keys.
    uint64_t m_AllStart = 0;
    int m_AllAllowed = 0;
    // The summaries' own window: how many went out in it, and the rest's counts.
    uint64_t m_SummaryStart = 0;
    std::size_t m_SummariesGiven = 0;
    Summary m_Rest;
    std::string m_Other = kOtherKeys;
};
