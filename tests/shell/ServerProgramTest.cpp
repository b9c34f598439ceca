#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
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
#include "server/common/CTestSettings.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/CServerApp.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CScriptedTlsHost.h"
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
    void WriteSettings(int olmsPort, const std::string& moreLines = "")
    {
        const std::string config = m_Work + "/config";
        ASSERT_TRUE(platform::MakeFolder(config, 0700));
        std::string settings = "CA_FILE=" + CTestCertificates::Shared().CaFile() + "\n";
        if (olmsPort != 0)
            settings += "OLMS_PRIMARY_HOST=localhost\nOLMS_SECONDARY_HOST=localhost\nOLMS_PORT=" +
                        std::to_string(olmsPort) + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/corvanta.conf", settings + moreLines));
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/keys.conf", CTestOlmsSetup::KeysFileText()));
    }

    // Any free port for the lanes by default: one chosen beforehand may be taken meanwhile.
    void Launch(const std::vector<std::string>& args, const std::string& stateFolder = "",
                std::map<std::string, std::string> testSettings = CTestProgram::QuickLaneSettings())
    {
        m_Program.SetTestSettings(std::move(testSettings));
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
        // A closed terminal.
        {{}, SIGHUP},
        {{"/started_as_service"}, SIGHUP},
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
    // A server run with a test's settings says so on its terminal and in its log.
    const std::string said = std::string(kTestSettingsText) + "CORVANTA_TEST_ONLY_CLIENT_GRACE_MS=200, "
                             "CORVANTA_TEST_ONLY_CLIENT_PORT=0";
    EXPECT_NE(Errors().find(said + "\n"), std::string::npos) << Errors();
    EXPECT_NE(LogText().find("]" + said + "\r\n"), std::string::npos);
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
    // A folder where the installation random belongs: neither read nor stored. (A
    // state folder that is no folder at all is refused earlier, by its lock.)
    ASSERT_TRUE(platform::MakeFolder(m_Work + "/state/" + kRandomFileName, 0700));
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

TEST_F(ServerProgram, PlainWordOpensTheDocumentItNamesOrEndsTheStart)
{
    CTestOlms olms;
    ASSERT_TRUE(olms.Start());
    WriteSettings(olms.Port());
    ASSERT_TRUE(platform::WriteFileAtomic(m_Work + "/notes.txt", "anything"));
    ASSERT_TRUE(platform::MakeFolder(m_Work + "/folder"));
    struct Case {
        std::vector<std::string> args;
        bool starts;
    };
    const std::vector<Case> cases = {
        {{"/started_as_service", "notes.txt"}, true},
        {{"-x", "/started_as_service", m_Work + "/notes.txt", "missing.txt"}, true},
        {{"/started_as_service", "missing.txt"}, false},
        {{"missing.txt", "/started_as_service", "notes.txt"}, false},
        {{"/started_as_service", "folder"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        fs::remove_all(fs::path(m_Work) / "QUORVEL_LOGS");
        fs::remove(fs::path(m_Work) / "stderr.txt");
        Launch(c.args);
        if (c.starts) {
            EXPECT_TRUE(WaitForLog("Interfaces initialized successfully.")) << Errors() << LogText();
            m_Program.Signal(SIGTERM);
            EXPECT_EQ(WaitForExit(), 0);
            continue;
        }
        EXPECT_EQ(WaitForExit(), 1);
        const std::string name = c.args[0] == "missing.txt" ? "missing.txt" : c.args.back();
        EXPECT_NE(Errors().find(name + " Failed to open document.\n"), std::string::npos) << Errors();
        EXPECT_EQ(LogText().find("Server Startup:"), std::string::npos);
    }
}

// A listening socket on every local address, as another program serving that port
// would hold it.
class CHeldPort {
public:
    CHeldPort()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_Fd, 1) != 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_Port = ntohs(address.sin_port);
    }
    ~CHeldPort()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    int Port() const { return m_Port; }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

// A program that gets its parameters, beside another that holds a port.
class ServerProgramBesideAListener : public ServerProgram {
protected:
    void SetUp() override
    {
        ServerProgram::SetUp();
        ASSERT_TRUE(m_Olms.Start());
        ASSERT_NE(m_Taken.Port(), 0);
    }

    CTestOlms m_Olms;
    const CHeldPort m_Taken;
};

TEST_F(ServerProgramBesideAListener, LanesPortTakenByAnotherProgramFailsTheStartWithItsTexts)
{
    WriteSettings(m_Olms.Port());
    Launch({"/started_as_service"}, "",
           {{kTestClientPort, std::to_string(m_Taken.Port())}, {kTestClientGraceMs, "200"}});
    // The bind is the step that fails: the socket kit's code 3.
    ASSERT_TRUE(WaitForLog("]Failed to initialize TCP/IP Server (9100) interface return code: 3.\r\n"))
        << Errors() << LogText();
    EXPECT_NE(Errors().find("Failed to start TCP/IP Server(9100)!\n"), std::string::npos) << Errors();
    m_Program.Signal(SIGTERM);
    WaitForExit();
    const std::string log = LogText();
    // The notice is not logged; the shutdown ran before the code was.
    EXPECT_EQ(log.find("]Failed to start TCP/IP Server(9100)!"), std::string::npos);
    EXPECT_EQ(log.find("TCP/IP Server (9100) initialized successfully."), std::string::npos);
    ExpectEntriesInOrder(log, {"Interfaces Stopped.", "Failed to initialize TCP/IP Server (9100) interface return code: 3."});
}

TEST_F(ServerProgramBesideAListener, TestSettingsInTheSettingsFileAreNotTaken)
{
    // A line that once moved the lanes to a port another program holds.
    WriteSettings(m_Olms.Port(), "TEST_CLIENT_PORT=" + std::to_string(m_Taken.Port()) + "\n");
    Launch({"/started_as_service"}, "", {{kTestClientPort, "0"}, {kTestClientGraceMs, "200"}});
    EXPECT_NE(m_Program.ServedLanePort(1), 0) << Errors() << LogText();
    EXPECT_EQ(LogText().find("Failed to initialize TCP/IP Server"), std::string::npos);
    // And the start says the line is not read.
    const std::string said = std::string("corvanta.conf: TEST_CLIENT_PORT") + kFormerTestSettingText;
    EXPECT_NE(Errors().find(said + "\n"), std::string::npos) << Errors();
    EXPECT_NE(LogText().find("]" + said + "\r\n"), std::string::npos);
    m_Program.Signal(SIGTERM);
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
