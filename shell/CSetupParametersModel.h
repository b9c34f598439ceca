#pragma once
// What the Setup Parameters dialog shows, apart from its window: the stored merchant
// parameters as the dialog's fields, the passwords masked. The dialog changes no
// parameter.

#include <string>

#include "server/config/CParamMap.h"

struct CSetupParameterValues {
    std::string rezarUserId;
    std::string rezarPassword;          // masked
    std::string host;
    std::string port;
    int usePassword = 0;
    std::string clientServerPassword;   // masked
    int verifyCertificate = 0;
    int tray = 0;
    int noHostConnect = 0;
    std::string maximumLanes;
};

class CSetupParametersModel {
public:
    // One asterisk per character: neither the screen nor a picture of the form shows
    // a password.
    static std::string MaskText(const std::string& secret);
    // The client/server password is filled only when its use is on; otherwise the
    // field keeps what it held.
    static void LoadFromParameters(const CParamMap& map, CSetupParameterValues& values);
    // The same from a copy of the stored set.
    static bool LoadFromParameters(CSetupParameterValues& values);
};
