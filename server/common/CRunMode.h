#pragma once
// How the process was started: as a service instance, under the supervisor with its
// device id, or plainly. Set once from the command line before any other thread
// exists and read-only afterwards, so readers take no lock.

#include <string>

class CRunMode {
public:
    // Reads both options from the whole command line text. false when "/device_id="
    // is given without a usable id (the start-up must then end).
    bool SetFromCommandLine(const std::string& commandLine);

    bool StartedAsService() const { return m_StartedAsService; }
    bool StartedBySupervisor() const { return m_StartedBySupervisor; }
    // The supervisor's device id, or "" when not started by the supervisor.
    std::string GetDeviceId() const { return m_DeviceId; }

    // The arguments after the program name, joined by blanks.
    static std::string CommandLineText(int argc, const char* const* argv);
    // An id that could split or extend the fields it travels in is no id.
    static bool IsUsableDeviceId(const std::string& id);

private:
    bool m_StartedAsService = false;
    bool m_StartedBySupervisor = false;
    std::string m_DeviceId;
};

extern CRunMode g_RunMode;
