#include "server/common/CTestSettings.h"

#include <cstdlib>

namespace {

constexpr const char* kNames[] = {kTestClientPort,      kTestClientGraceMs,          kTestReplyTimeoutMs,
                                  kTestReversalPauseMs, kTestReversalLongestPauseMs, kTestReversalGiveUpAfterMs};
constexpr std::size_t kMaxDigits = 7;

} // namespace

void CTestSettings::LoadFromEnvironment()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Values.clear();
    for (const char* name : kNames) {
        const char* value = std::getenv((std::string(kTestSettingPrefix) + name).c_str());
        if (value != nullptr && *value != '\0')
            m_Values[name] = value;
    }
}

void CTestSettings::Set(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (value.empty())
        m_Values.erase(name);
    else
        m_Values[name] = value;
}

int CTestSettings::Get(const char* name, int fallback, int highest) const
{
    std::string text;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const auto found = m_Values.find(name);
        if (found == m_Values.end())
            return fallback;
        text = found->second;
    }
    // Digits only and at most six of them, so std::stoi can neither throw nor overflow: 999999 is
    // the largest value it meets. "-1", "5s" and "1000000" give the fallback.
    if (text.empty() || text.size() > kMaxDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const int value = std::stoi(text);
    // A value above highest is not clamped: 70000 with a highest of 65535 gives the fallback.
    return value <= highest ? value : fallback;
}

std::vector<std::string> CTestSettings::FormerFileNames()
{
    std::vector<std::string> names;
    for (const char* name : kNames)
        names.push_back(std::string("TEST_") + name);
    return names;
}

std::string CTestSettings::InEffect() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    std::string text;
    for (const auto& [name, value] : m_Values) {
        if (!text.empty())
            text += ", ";
        // Shown as given, but never more than a number's worth of plain characters.
        std::string shown = value.substr(0, kMaxDigits + 1);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                c = '?';
        text += kTestSettingPrefix + name + "=" + shown;
    }
    return text;
}
