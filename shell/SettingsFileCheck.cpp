/*
 * Judges the deployment settings file against a table of known names, each with a kind and, for
 * numbers, a range. CheckSettingsFile refuses at once when the settings object reports an error of
 * its own; otherwise it looks up each name, warns of unknown ones and hands the non-empty values
 * of known ones to KindProblem. The helpers answer in words, an empty string meaning no problem,
 * and the caller builds the full line around them.
 */
#include "shell/SettingsFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/clients/CClientTcpServer.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CTestSettings.h"
#include "server/config/COlmsClient.h"
#include "server/config/CParamSettings.h"
#include "server/net/CSspiProvider.h"

namespace {

enum class Kind { Text, DestinationHost, Port, Number, YesNo, File };

// The bounds are inclusive and read for Port and Number alone; rows of other kinds leave them at
// 0.
struct Setting {
    const char* name;
    Kind kind;
    long lowest = 0;
    long highest = 0;
};

// Names are matched exactly, case included. A setting without a row here is reported as not read,
// even if the server does read it.
const Setting kSettings[] = {
    {kDefaultDestinationHostSetting, Kind::DestinationHost},
    {kCaFileSetting, Kind::File},
    {kOlmsPrimaryHostSetting, Kind::Text},
    {kOlmsSecondaryHostSetting, Kind::Text},
    {kOlmsPortSetting, Kind::Port, 1, 65535},
    {kPartNumberSetting, Kind::Text},
    {kMachineIdSetting, Kind::Text},
    {kSandboxSetting, Kind::YesNo},
    {kSettingLaneLoginsPerAddress, Kind::Number, 1, CClientTcpServer::kMaxConnections},
    {kSettingLogDayLimitMb, Kind::Number, 1, kLogDayLimitMbHighest},
};

// The text must not be empty, as std::stol would throw; CheckSettingsFile skips empty values
// first. Nine digits at most fit a 32-bit long, so the conversion cannot overflow. Signs and
// spaces are refused, leading zeros are not: "0443" counts as 443.
bool WholeNumberIn(const std::string& text, long lowest, long highest)
{
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::stol(text);
    return value >= lowest && value <= highest;
}

// "" when the file can be opened for reading, else why not.
std::string FileProblem(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    // Tested before the open, because a directory opens for reading without an error and a named
    // pipe could block it.
    if (!S_ISREG(info.st_mode))
        return "not a file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return "";
}

// Why the value is not of its kind; "" when it is.
std::string KindProblem(const Setting& setting, const std::string& value)
{
    switch (setting.kind) {
    case Kind::Text:
        return "";
    case Kind::DestinationHost:
        return IsUsableDestinationHost(value) ? "" : "is not a host name of 1 to 30 printable characters";
    case Kind::Port:
        // The message spells out the bounds of the table's port row, so the two change together.
        return WholeNumberIn(value, setting.lowest, setting.highest) ? "" : "is not a port (1 to 65535)";
    case Kind::Number:
        return WholeNumberIn(value, setting.lowest, setting.highest)
                   ? ""
                   : "is not a whole number from " + std::to_string(setting.lowest) + " to " +
                         std::to_string(setting.highest);
    case Kind::YesNo:
        return value == "yes" || value == "no" ? "" : "is not yes or no";
    case Kind::File: {
        const std::string why = FileProblem(value);
        return why.empty() ? "" : "does not name a file the server can read (" + why + ")";
    }
    }
    return "";
}

} // namespace

CSettingsFileCheck CheckSettingsFile(const CDeploymentSettings& settings)
{
    CSettingsFileCheck check;
    const std::string error = settings.SettingsError();
    if (!error.empty()) {
        check.refusal = "Refused: " + error;
        return check;
    }
    const std::string file = "settings file " + settings.SettingsPath() + ": ";
    const std::vector<std::string> former = CTestSettings::FormerFileNames();
    for (const std::string& name : settings.FileNames()) {
        const auto known = std::find_if(std::begin(kSettings), std::end(kSettings),
                                        [&name](const Setting& s) { return name == s.name; });
        if (known == std::end(kSettings)) {
            // Former test settings have a line of their own.
            if (std::find(former.begin(), former.end(), name) == former.end())
                check.warnings.push_back("Warning: " + file + name + " is not a setting of this server and is not read");
            continue;
        }
        // An empty value is no value: the setting takes its default.
        const std::string value = settings.Get(name);
        if (value.empty())
            continue;
        // Names after a refused one are still walked, so the warnings are complete while the
        // refusal keeps the first bad value.
        const std::string why = KindProblem(*known, value);
        if (!why.empty() && check.refusal.empty())
            check.refusal = "Refused: " + file + name + "=" + value + " " + why;
    }
    return check;
}
