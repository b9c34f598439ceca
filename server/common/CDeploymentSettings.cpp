/*
 * Reads two name=value files into maps that other threads can query by name. Load does the disk
 * work and parsing on local variables and takes m_Lock only to publish the outcome, so getters are
 * not held up by file access. Settings and keys are judged apart: a bad settings file does not
 * stop the keys from loading, nor the reverse. Accessors return copies made under the lock, so a
 * later Load or Set cannot change a text the caller already holds.
 */
#include "server/common/CDeploymentSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/Files.h"

namespace {

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

} // namespace

// On false, out and names keep the pairs read before the bad line, so the caller has to discard
// them, as Load does for the settings.
bool CDeploymentSettings::ParseLines(const std::string& text, std::map<std::string, std::string>& out, int* badLine,
                                     std::vector<std::string>* names)
{
    size_t pos = 0;
    int number = 0;
    // "<=" gives an empty text one pass with an empty line; a last line without a newline sets pos
    // to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        // '#' counts only as the first character after trimming: "A=1 # x" yields the value "1 #
        // x".
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        // The line is already trimmed, so " =x" arrives as "=x" and is refused here; a name that
        // gets past this is never blank.
        if (eq == std::string::npos || eq == 0) {
            if (badLine != nullptr)
                *badLine = number;
            return false;
        }
        const std::string name = Trim(line.substr(0, eq));
        // Must run before the assignment below, which would make every name look already seen. A
        // repeated name keeps its first place in names but takes its last value.
        if (names != nullptr && out.find(name) == out.end())
            names->push_back(name);
        // Only the first '=' separates: "A=b=c" stores "b=c" under "A".
        out[name] = Trim(line.substr(eq + 1));
    }
    return true;
}

namespace {

// "missing", or "cannot be read (Permission denied)".
std::string ReadProblem(platform::ReadResult result, int errorNumber)
{
    if (result == platform::ReadResult::Absent)
        return "is missing";
    return "cannot be read (" + std::string(std::strerror(errorNumber)) + ")";
}

} // namespace

void CDeploymentSettings::Load(const std::string& folder)
{
    std::string text;
    std::map<std::string, std::string> values;
    std::vector<std::string> names;
    std::string settingsError;
    const std::string settingsPath = platform::JoinPath(folder, "corvanta.conf");
    int errorNumber = 0;
    int badLine = 0;
    const platform::ReadResult sr = platform::ReadWholeFile(settingsPath, text, &errorNumber);
    if (sr != platform::ReadResult::Ok) {
        settingsError = "settings file " + settingsPath + " " + ReadProblem(sr, errorNumber);
    } else if (!ParseLines(text, values, &badLine, &names)) {
        // Half a file is no settings: a line cut off by an editor must not leave the rest in use.
        settingsError = "settings file " + settingsPath + ": line " + std::to_string(badLine) + " is not name=value";
        values.clear();
        names.clear();
    }

    std::map<std::string, std::string> keys;
    std::string error;
    const std::string keyPath = platform::JoinPath(folder, "keys.conf");
    struct stat st {};
    const platform::ReadResult rr = platform::ReadWholeFile(keyPath, text, &errorNumber);
    if (rr != platform::ReadResult::Ok) {
        error = "key settings file " + keyPath + " " + ReadProblem(rr, errorNumber);
    } else if (::stat(keyPath.c_str(), &st) != 0 || (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "key settings file " + keyPath + " is open to other accounts (mode " + mode +
                "); it must be 0600, readable by the server's account only";
    } else if (!ParseLines(text, keys, &badLine)) {
        // The line's text is not repeated: it may hold a key part.
        error = "key settings file " + keyPath + ": line " + std::to_string(badLine) + " is not name=value";
    }
    std::fill(text.begin(), text.end(), '\0');

    std::lock_guard<std::mutex> guard(m_Lock);
    // Merged, not replaced: a value from an earlier Load or Set stays unless the file names it
    // again. FileNames, in contrast, reflects the latest file alone.
    for (auto& [k, v] : values)
        m_Values[k] = v;
    m_SettingsError = settingsError;
    m_SettingsPath = settingsPath;
    m_FileNames = std::move(names);
    m_KeysPath = keyPath;
    if (error.empty()) {
        m_Keys = std::move(keys);
        m_KeysLoaded = true;
        m_KeysError.clear();
    } else {
        // Keys from an earlier successful load are dropped too, so a failed reload leaves none in
        // use.
        m_Keys.clear();
        m_KeysLoaded = false;
        m_KeysError = error;
    }
}

std::string CDeploymentSettings::SettingsError() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_SettingsError;
}

std::string CDeploymentSettings::SettingsPath() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_SettingsPath;
}

std::vector<std::string> CDeploymentSettings::FileNames() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_FileNames;
}

std::string CDeploymentSettings::KeysPath() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_KeysPath;
}

std::string CDeploymentSettings::Get(const std::string& name, const std::string& fallback) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Values.find(name);
    return it == m_Values.end() ? fallback : it->second;
}

// Absent and empty settings look alike here, and both give the fallback, which is itself not
// checked against the range. m_Lock must not be held on entry, because Get takes it and std::mutex
// is not recursive.
long CDeploymentSettings::GetNumber(const std::string& name, long fallback, long lowest, long highest) const
{
    const std::string text = Get(name);
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so std::stol cannot
    // throw. A sign is not a digit, so "-5" gives the fallback.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const long value = std::stol(text);
    return value < lowest || value > highest ? fallback : value;
}

void CDeploymentSettings::Set(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Values[name] = value;
}

bool CDeploymentSettings::KeysLoaded() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_KeysLoaded;
}

std::string CDeploymentSettings::KeysError() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_KeysError;
}

// When the name is unknown, value is left as the caller had it.
bool CDeploymentSettings::GetKey(const std::string& name, std::string& value) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Keys.find(name);
    if (it == m_Keys.end())
        return false;
    value = it->second;
    return true;
}

// Adds to the keys already held and marks them loaded, even after a failed Load, whose error it
// clears.
void CDeploymentSettings::SetKey(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_KeysPath.clear();
    m_Keys[name] = value;
    m_KeysLoaded = true;
    m_KeysError.clear();
}

void CDeploymentSettings::ClearKeys(const std::string& why)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_KeysPath.clear();
    m_Keys.clear();
    m_KeysLoaded = false;
    m_KeysError = why;
}
