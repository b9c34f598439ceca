#pragma once
// Settings that only tests give, so that they can run the server beside others and
// quickly: the lanes' port (any free one instead of 9100) and shorter waits. They are
// environment variables of their own prefix, never lines of the deployment's settings
// file: a service manager starts the server with the environment its unit names, and
// no deployment variable shares the prefix, so none is set by a copied line or a typo.
// A start with any of them set says so on standard error and in the log.
// docs/test-settings.md lists them.

#include <map>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* kTestSettingPrefix = "CORVANTA_TEST_ONLY_";

// The names, without the prefix.
inline constexpr const char* kTestClientPort = "CLIENT_PORT";
inline constexpr const char* kTestClientGraceMs = "CLIENT_GRACE_MS";
inline constexpr const char* kTestReplyTimeoutMs = "REPLY_TIMEOUT_MS";
inline constexpr const char* kTestReversalPauseMs = "REVERSAL_PAUSE_MS";
inline constexpr const char* kTestReversalLongestPauseMs = "REVERSAL_LONGEST_PAUSE_MS";
inline constexpr const char* kTestReversalGiveUpAfterMs = "REVERSAL_GIVE_UP_AFTER_MS";

class CTestSettings {
public:
    // Takes the values of the known names from the environment (an empty or missing
    // variable is no value).
    void LoadFromEnvironment();
    // A test in this process; "" removes the value.
    void Set(const std::string& name, const std::string& value);

    // The value as a number 0..highest, or fallback when it is unset or not one.
    int Get(const char* name, int fallback, int highest) const;
    // "CORVANTA_TEST_ONLY_CLIENT_PORT=0, ..." for the values set, or "".
    std::string InEffect() const;

    // The names as earlier versions read them from the settings file ("TEST_" and the
    // name), so that a start can say such a line is no longer read.
    static std::vector<std::string> FormerFileNames();

private:
    mutable std::mutex m_Lock;
    std::map<std::string, std::string> m_Values;
};

extern CTestSettings g_TestSettings;
