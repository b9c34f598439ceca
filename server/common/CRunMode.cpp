/*
 * Works out from the command line how the process was started and extracts the device id that
 * marks a supervised start. SetFromCommandLine clears the earlier supervisor state first and
 * stores an id only once IsUsableDeviceId accepts it, so a failed call leaves none behind.
 */
#include "server/common/CRunMode.h"

bool CRunMode::SetFromCommandLine(const std::string& commandLine)
{
    m_StartedAsService = commandLine.find("/started_as_service") != std::string::npos;
    m_StartedBySupervisor = false;
    m_DeviceId.clear();

    const size_t option = commandLine.find("/device_id=");
    if (option == std::string::npos)
        return true;
    const size_t open = commandLine.find('[', option);
    const size_t close = commandLine.find(']', option);
    // The id stands in brackets and needs at least two characters: "[A7]" puts the brackets 3
    // apart and passes, "[7]" only 2 and fails.
    if (open == std::string::npos || close == std::string::npos || close <= open || close - open <= 2)
        return false;
    const std::string id = commandLine.substr(open + 1, close - open - 1);
    if (!IsUsableDeviceId(id))
        return false;
    m_DeviceId = id;
    m_StartedBySupervisor = true;
    return true;
}

std::string CRunMode::CommandLineText(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

bool CRunMode::IsUsableDeviceId(const std::string& id)
{
    if (id.empty())
        return false;
    for (unsigned char c : id) {
        if (c < 0x20 || c > 0x7e || c == '=' || c == '|')
            return false;
    }
    return true;
}
