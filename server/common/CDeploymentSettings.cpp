/*
 * Loads plain settings and key texts from two files into two maps, which one mutex guards together
 * with the key status. Load reads and parses into local maps first and takes the lock only to
 * store them. Plain settings are merged over what is there, while keys are replaced as a whole or
 * dropped with a reason. Getters hand out copies, so nothing refers into the maps once the lock is
 * released.
 */
#include "server/common/CDeploymentSettings.h"

#include <sys/stat.h>

#include "platform/Files.h"

namespace {

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The carriage return is dropped too, so files with CRLF line ends parse alike.
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

} // namespace

bool CDeploymentSettings::ParseLines(const std::string& text, std::map<std::string, std::string>& out)
{
    size_t pos = 0;
    // A last line without a newline is still read; after a final newline the empty rest is skipped
    // as blank.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits, so a value may contain more of them. A repeated name keeps its
        // last value, and pairs read before a bad line stay in out.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        out[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return true;
}

void CDeploymentSettings::Load(const std::string& folder)
{
    std::string text;
    std::map<std::string, std::string> values;
    if (platform::ReadWholeFile(platform::JoinPath(folder, "corvanta.conf"), text) == platform::ReadResult::Ok)
        ParseLines(text, values);

    std::map<std::string, std::string> keys;
    std::string error;
    const std::string keyPath = platform::JoinPath(folder, "keys.conf");
    struct stat st {};
    const platform::ReadResult rr = platform::ReadWholeFile(keyPath, text);
    if (rr == platform::ReadResult::Absent)
        error = "key settings file " + keyPath + " is missing";
    else if (rr != platform::ReadResult::Ok)
        error = "key settings file " + keyPath + " cannot be read";
    else if (::stat(keyPath.c_str(), &st) != 0 || (st.st_mode & 077) != 0)
        error = "key settings file " + keyPath + " is readable by other accounts";
    else if (!ParseLines(text, keys))
        error = "key settings file " + keyPath + " is malformed";

    std::lock_guard<std::mutex> guard(m_Lock);
    for (auto& [k, v] : values)
        m_Values[k] = v;
    if (error.empty()) {
        m_Keys = std::move(keys);
        m_KeysLoaded = true;
        m_KeysError.clear();
    } else {
        m_Keys.clear();
        m_KeysLoaded = false;
        m_KeysError = error;
    }
}

std::string CDeploymentSettings::Get(const std::string& name, const std::string& fallback) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Values.find(name);
    return it == m_Values.end() ? fallback : it->second;
}

long CDeploymentSettings::GetNumber(const std::string& name, long fallback, long lowest, long highest) const
{
    const std::string text = Get(name);
    // Nine digits fit a long of 32 bits, so stol cannot throw. A sign or blank gives the fallback,
    // as does a value out of range, which is not clamped.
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

// Leaves value untouched when the name is unknown.
bool CDeploymentSettings::GetKey(const std::string& name, std::string& value) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Keys.find(name);
    if (it == m_Keys.end())
        return false;
    value = it->second;
    return true;
}

// One key set this way marks the keys as loaded, even after Load refused the file.
void CDeploymentSettings::SetKey(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Keys[name] = value;
    m_KeysLoaded = true;
    m_KeysError.clear();
}

void CDeploymentSettings::ClearKeys(const std::string& why)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Keys.clear();
    m_KeysLoaded = false;
    m_KeysError = why;
}
