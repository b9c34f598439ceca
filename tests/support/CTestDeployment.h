#pragma once
// What a started corvanta program needs, written into private folders for tests that
// run the built binary: the deployment settings file, the key settings file (0600)
// with development key texts, and a merchant parameter set that passes the start-up
// check. The same key texts can be put into this process's settings, so that a test
// lane here matches the program.

#include <map>
#include <string>

class CTestDeployment {
public:
    // Parameters by number over the built-in defaults; 1 and 2 are set to test
    // credentials, 7 to "Y" unless given.
    static bool Write(const std::string& configFolder, const std::string& stateFolder,
                      const std::map<unsigned, std::string>& params = {},
                      const std::map<std::string, std::string>& settings = {});
    // The development key texts, as Write puts them into the key settings file.
    static std::map<std::string, std::string> DevelopmentKeys();
    // Puts those keys into this process's deployment settings.
    static void ApplyDevelopmentKeys();
};
