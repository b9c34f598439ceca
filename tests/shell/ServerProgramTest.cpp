#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program in a private working folder with private settings and
// state folders, as a service unit would.
class ServerProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Work.empty());
        // The test OLMS answers with the key settings the program is given.
        CTestOlmsSetup::ApplyKeys();
    }

    // The program's settings: the test CA, the keys, and the OLMS on olmsPort (none
    // when 0).
    void WriteSettings(int olmsPort)
    {
        const std::string config = m_Work + "/config";
        ASSERT_TRUE(platform::MakeFolder(config, 0700));
        std::string settings = "CA_FILE=" + CTestCertificates::Shared().CaFile() + "\n";
        // Any free port for the lanes: one chosen beforehand may be taken meanwhile.
        settings += "TEST_CLIENT_PORT=0\nTEST_CLIENT_GRACE_MS=200\n";
        if (olmsPort != 0)
            settings += "OLMS_PRIMARY_HOST=localhost\nOLMS_SECONDARY_HOST=localhost\nOLMS_PORT=" +
                        std::to_string(olmsPort) + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/corvanta.conf", settings));
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/keys.conf", CTestOlmsSetup::KeysFileText()));
    }

    void Launch(const std::vector<std::string>& args, const std::string& stateFolder = "")
    {
        ASSERT_TRUE(m_Program.Launch(args, m_Work + "/config", stateFolder.empty() ? m_Work + "/state" : stateFolder));
    }
    std::string LogText() { return m_Program.LogText(); }
    bool WaitForLog(const std::string& text) { return m_Program.WaitForLog(text); }
    int WaitForExit() { return m_Program.WaitForExit(); }
    std::string Errors() { return m_Program.Errors(); }

    CTempFolder m_Temp{"kvtrun"};
    const std::string m_Work = m_Temp.Path();
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Work};
};

// Each entry line is "[hh:mm:ss]" + text, then the dash line.
void ExpectEntriesInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const auto& t : texts) {
        const size_t found = log.find("]" + t + "\r\n----------\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        at = found;
    }
}

TEST_F(ServerProgram, StopSignalRunsTheShutdownAndWritesEveryLine)
{
    CTestOlms olms;
    ASSERT_TRUE(olms.Start());
    WriteSettings(olms.Port());
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    const std::vector<Case> cases = {
        {{}, SIGTERM},
        {{}, SIGINT},
        {{"/started_as_service", "/device_id=[AB12]"}, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        fs::remove_all(fs::path(m_Work) / "QUORVEL_LOGS");
        Launch(c.args);
        ASSERT_TRUE(WaitForLog("Interfaces initialized successfully.")) << Errors() << LogText();
        ASSERT_TRUE(m_Program.Signal(c.signal));
        EXPECT_EQ(WaitForExit(), 0);
        ExpectEntriesInOrder(LogText(), {"Server Startup: Rezar Corvanta - TL 5.05",
                                         "Interfaces initialized successfully.", "Interfaces Stopped.",
                                         "Server Shutdown . . ."});
    }
    // Each start downloaded its parameters once; the supervisor's device id went along.
    const auto exchanges = olms.Exchanges();
    ASSERT_EQ(exchanges.size(), cases.size());
    EXPECT_EQ(exchanges[0].closing, "OK");
    EXPECT_NE(exchanges[2].request.find("\x1C" "DEVID=AB12\x1C"), std::string::npos);
}

TEST_F(ServerProgram, DefaultParametersStopTheStartUp)
{
    // No OLMS to download from: the built-in defaults stay and the check refuses them.
    WriteSettings(0);
    Launch({"/started_as_service"});
    ASSERT_TRUE(WaitForLog("Configuration not Set! - Use Setup | Merchant Parameters")) << Errors() << LogText();
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
    const std::string log = LogText();
    EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
    // A service that stays up with nothing on 9100 says why on its terminal too.
    EXPECT_NE(Errors().find("Configuration not Set! - Use Setup | Merchant Parameters"), std::string::npos) << Errors();
    ExpectEntriesInOrder(log, {"Server Startup: Rezar Corvanta - TL 5.05",
                               "Configuration not Set! - Use Setup | Merchant Parameters", "Interfaces Stopped.",
                               "Server Shutdown . . ."});
}

TEST_F(ServerProgram, InstallationRandomThatCannotBeStoredEndsTheStart)
{
    WriteSettings(0);
    // A plain file where the state folder belongs.
    ASSERT_TRUE(platform::WriteFileAtomic(m_Work + "/state", "x"));
    Launch({"/started_as_service"}, m_Work + "/state");
    EXPECT_EQ(WaitForExit(), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("]Failed ->"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server Startup:"), std::string::npos);
}

TEST_F(ServerProgram, MissingDeviceIdEndsTheStart)
{
    Launch({"/started_as_service", "/device_id=[7]"});
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_NE(Errors().find("Steerwell Device Id is missing from command line!"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(m_Work) / "QUORVEL_LOGS"));
}

TEST_F(ServerProgram, UnusableLogFolderOnlyDisablesLogging)
{
    // A plain file where the folder belongs.
    ASSERT_TRUE(platform::WriteFileAtomic(m_Work + "/QUORVEL_LOGS", "x"));
    WriteSettings(0);
    Launch({"/started_as_service"});
    // The program cannot tell us through its log; give it a moment to reach its loop.
    WaitUntil([&] { return Errors().find("logging disabled") != std::string::npos; }, 5000);
    EXPECT_NE(Errors().find("Unable to create Log Zuvoreviy - logging disabled!"), std::string::npos);
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
