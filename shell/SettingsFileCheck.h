#pragma once
// The deployment settings file judged before anything reads it: every name this server
// reads and the kind of value it must hold. Without it a value that cannot be read as
// its kind would become the default in silence, and a misspelt name would be ignored.

#include <string>
#include <vector>

class CDeploymentSettings;

struct CSettingsFileCheck {
    // Why the start cannot go on (the file, the name and the value); "" when it can.
    std::string refusal;
    // One line for each name that this server does not read.
    std::vector<std::string> warnings;
};

CSettingsFileCheck CheckSettingsFile(const CDeploymentSettings& settings);
