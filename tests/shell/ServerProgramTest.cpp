#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"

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

TEST_F(ServerProgram, ServiceWhoseParametersCannotBeHadEndsWithAFailure)
{
    // No parameters to be had: the built-in defaults stay and the check refuses them.
    // The service must not stay up with nothing on the lanes' port: it says why on
    // its standard error and in the log, and ends with a failure so that its
    // manager starts it again.
    CTestOlms oversized;
    ASSERT_TRUE(oversized.Start());
    oversized.SetRawChallenge("Content-Length: 70000\r\n\r\n" + std::string(70000, 'A'));
    // A service that closes the connection at once, before its challenge.
    CScriptedTlsHost closing{CTestCertificates::Shared().Valid()};
    ASSERT_TRUE(closing.Start([](CScriptedTlsConnection& c) { c.CloseTcp(); }));
    struct Case {
        std::string name;
        int olmsPort;
        std::string downloadWhy;   // the reason the download's line gives
    };
    const std::vector<Case> cases = {
        {"refused", CTestProgram::ClosedLoopbackPort(), ""},
        {"oversized", oversized.Port(), "Message from server exceeds 65536 bytes."},
        {"closed", closing.Port(), "Wait Message 1 Failed - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(m_Work) / "QUORVEL_LOGS");
        fs::remove(fs::path(m_Work) / "stderr.txt");
        WriteSettings(c.olmsPort);
        Launch({"/started_as_service"});
        EXPECT_EQ(WaitForExit(), 1) << Errors();
        const std::string errors = Errors();
        const std::string log = LogText();
        for (const std::string& text :
             {std::string("Parameter download failed after "), c.downloadWhy,
              std::string("Configuration not Set! - Use Setup | Merchant Parameters"),
              std::string("Start-up failed: the merchant parameters did not pass the settings check - no lane is "
                          "served; the service ends with exit code 1.")}) {
            EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
            EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        }
        // The download's line says how long it took.
        const std::size_t at = errors.find("Parameter download failed after ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(errors.find(" s: ", at), std::string::npos) << errors;
        EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
        ExpectEntriesInOrder(log, {"Server Startup: Rezar Corvanta - TL 5.05",
                                   "Configuration not Set! - Use Setup | Merchant Parameters", "Interfaces Stopped.",
                                   "Server Shutdown . . ."});
    }
}

TEST_F(ServerProgram, UnreadableParameterStoreReachesStandardError)
{
    // A store sealed with another secret: the log's failure line must reach the
    // service's journal too.
    WriteSettings(CTestProgram::ClosedLoopbackPort());
    ASSERT_TRUE(platform::MakeFolder(m_Work + "/state", 0700));
    CProtectedStore other(m_Work + "/state", {}, [](std::string& secret) {
        secret = "AnotherInstallationsSecret-4kQ9";
        return true;
    });
    CParamSettings defaults;
    defaults.SetDefaults();
    ASSERT_TRUE(other.SetParams(defaults));
    Launch({"/started_as_service"});
    EXPECT_EQ(WaitForExit(), 1);
    const std::string line = "Failed -> Unable to decrypt Param Settings - " + m_Work + "/state/ParamSettings.dat";
    EXPECT_NE(Errors().find(line + "\n"), std::string::npos) << Errors();
    EXPECT_NE(LogText().find(line), std::string::npos);
}

TEST_F(ServerProgram, InteractiveStartWithoutParametersStaysOffline)
{
    // The operator's window stays open and OFFLINE: the way out is the Setup dialog.
    WriteSettings(CTestProgram::ClosedLoopbackPort());
    Launch({});
    ASSERT_TRUE(WaitForLog("Configuration not Set! - Use Setup | Merchant Parameters")) << Errors() << LogText();
    // Its notice waits for the operator's OK; the process stays.
    platform::SleepMs(500);
    EXPECT_EQ(m_Program.WaitForExit(0), -1);
    EXPECT_EQ(LogText().find("Start-up failed:"), std::string::npos);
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
    for (int i = 0; i < 500 && Errors().find("logging disabled") == std::string::npos; ++i)
        platform::SleepMs(10);
    EXPECT_NE(Errors().find("Unable to create Log Zuvoreviy - logging disabled!"), std::string::npos);
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
