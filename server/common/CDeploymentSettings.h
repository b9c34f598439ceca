#pragma once
// What the deployment decides: host names, paths, the CA file, and (from a separate
// file readable only by the server's account) the key texts that must match the lanes
// and OLMS. Both files are "name=value" lines; '#' starts a comment line.

#include <map>
#include <mutex>
#include <string>
#include <vector>

// "SANDBOX=yes" in the settings file marks the development sandbox (scripts/sandbox.sh
// writes it): only there are the published development keys taken without a word.
inline constexpr const char* kSandboxSetting = "SANDBOX";

class CDeploymentSettings {
public:
    // Reads "corvanta.conf" and "keys.conf" from the folder. A settings file that is
    // missing, unreadable or malformed leaves every value at its default and is judged
    // by SettingsError(); the keys file is judged by KeysLoaded().
    void Load(const std::string& folder);

    // Why the settings file could not be used (empty when it was), naming the file.
    std::string SettingsError() const;
    std::string SettingsPath() const;
    // The names the settings file holds, in the order of their first line.
    std::vector<std::string> FileNames() const;

    std::string Get(const std::string& name, const std::string& fallback = "") const;
    bool IsSandbox() const { return Get(kSandboxSetting) == "yes"; }
    // A whole number setting: fallback when it is absent, not a number or outside
    // lowest..highest.
    long GetNumber(const std::string& name, long fallback, long lowest, long highest) const;
    void Set(const std::string& name, const std::string& value);

    // Secret values from the keys file.
    bool KeysLoaded() const;
    // Why the keys file could not be used (empty when it was).
    std::string KeysError() const;
    // The keys file last loaded ("" when the keys were given in this process).
    std::string KeysPath() const;
    bool GetKey(const std::string& name, std::string& value) const;
    void SetKey(const std::string& name, const std::string& value);
    void ClearKeys(const std::string& why);

    // Parses "name=value" lines; false on a line that is neither blank, comment nor pair
    // (its number, from 1, in badLine when given).
    static bool ParseLines(const std::string& text, std::map<std::string, std::string>& out,
                           int* badLine = nullptr, std::vector<std::string>* names = nullptr);

private:
    mutable std::mutex m_Lock;
    std::map<std::string, std::string> m_Values;
    std::map<std::string, std::string> m_Keys;
    bool m_KeysLoaded = false;
    std::string m_KeysError = "key settings not loaded";
    std::string m_KeysPath;
    std::string m_SettingsError;
    std::string m_SettingsPath;
    std::vector<std::string> m_FileNames;
};

// Lanes one address may hold beyond which, when the lane limit is full, its oldest gives
// way to a new login (lanes behind one NAT address need at least their number).
inline constexpr const char* kSettingLaneLoginsPerAddress = "LANE_LOGINS_PER_ADDRESS";
// The most one day's traffic log file grows to, in MiB.
inline constexpr const char* kSettingLogDayLimitMb = "LOG_DAY_LIMIT_MB";
inline constexpr long kLogDayLimitMbHighest = 1L << 20;

extern CDeploymentSettings g_DeploymentSettings;
