/*
 * Copies stored parameters into the dialog's texts and 0/1 flags. The overload without a map takes
 * one from g_ProtectedStore and hands it to the other, which sends both passwords through
 * MaskText, so values receives no clear password.
 */
#include "shell/CSetupParametersModel.h"

#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

std::string CSetupParametersModel::MaskText(const std::string& secret)
{
    // The count is in bytes: a four-byte secret gives "****", an empty one stays empty.
    return std::string(secret.size(), '*');
}

void CSetupParametersModel::LoadFromParameters(const CParamMap& map, CSetupParameterValues& values)
{
    values.rezarUserId = map.GetValue(kParamRezarUserId);
    values.rezarPassword = MaskText(map.GetValue(kParamRezarPassword));
    values.host = map.GetValue(kParamDestinationHost);
    values.port = map.GetValue(kParamDestinationPort);
    values.usePassword = map.IsYes(kParamUseClientServerPassword) ? 1 : 0;
    // Tests the flag set just above, so that assignment has to come first.
    if (values.usePassword != 0)
        values.clientServerPassword = MaskText(map.GetValue(kParamClientServerPassword));
    values.verifyCertificate = map.IsYes(kParamVerifySslCertificate) ? 1 : 0;
    values.tray = map.IsYes(kParamTrayWhenMinimized) ? 1 : 0;
    values.noHostConnect = map.IsYes(kParamNoConnectOnStartup) ? 1 : 0;
    values.maximumLanes = map.GetValue(kParamNumberOfLanes);
}

bool CSetupParametersModel::LoadFromParameters(CSetupParameterValues& values)
{
    LoadFromParameters(g_ProtectedStore.GetParams().GetParamMap(), values);
    return true;
}
