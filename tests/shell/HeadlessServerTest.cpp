/*
 * Starts the built server program as a child process and judges it from outside, by its exit
 * status, its stderr and the log files in its working folder. A test usually writes the settings
 * files, launches the program, waits for a log line or for its end, and stops it with a signal
 * where it would keep running. The child's pid is what these steps share: the launch sets it,
 * reaping the child puts it back to -1, and the teardown kills a child that is still recorded. Log
 * checks compare the order of entries and leave their times alone.
 */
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

namespace fs = std::filesystem;

namespace {

// A loopback port that was free a moment ago.
int FreePort()
{
    // The zeroed address asks for port 0, so the kernel picks an unused one and getsockname tells
    // which. Closing the socket lets the program bind that number itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the built program in a private working folder with private settings and
// state folders, as a service unit would.
class HeadlessProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty path would turn "/config" and "/state" into folders at the root of the file
        // system.
        ASSERT_FALSE(m_Work.empty());
        // The test OLMS answers with the key settings the program is given.
        CTestOlmsSetup::ApplyKeys();
    }
    void TearDown() override
    {
        // The guard matters because kill with -1 signals all the processes the user may reach. A
        // positive pid means that the child has not been reaped yet.
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }

    // The program's settings: the test CA, the keys, and the OLMS on olmsPort (none
    // when 0).
    void WriteSettings(int olmsPort)
    {
        const std::string config = m_Work + "/config";
        ASSERT_TRUE(platform::MakeFolder(config, 0700));
        std::string settings = "CA_FILE=" + CTestCertificates::Shared().CaFile() + "\n";
        // The port is chosen once per settings file, so launches that share the file use the same
        // port one after the other.
        settings += "TEST_CLIENT_PORT=" + std::to_string(FreePort()) + "\nTEST_CLIENT_GRACE_MS=200\n";
        if (olmsPort != 0)
            settings += "OLMS_PRIMARY_HOST=localhost\nOLMS_SECONDARY_HOST=localhost\nOLMS_PORT=" +
                        std::to_string(olmsPort) + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/corvanta.conf", settings));
        ASSERT_TRUE(platform::WriteFileAtomic(config + "/keys.conf", CTestOlmsSetup::KeysFileText()));
    }

    // Returns as soon as the fork is done, so callers must wait through the log, stderr or the
    // exit. An empty stateFolder means "state" under the working folder.
    void Launch(const std::vector<std::string>& args, const std::string& stateFolder = "")
    {
        const std::string config = m_Work + "/config";
        const std::string state = stateFolder.empty() ? m_Work + "/state" : stateFolder;
        const std::string errors = m_Work + "/stderr.txt";
        m_Pid = ::fork();
        ASSERT_GE(m_Pid, 0);
        if (m_Pid == 0) {
            // The pointers borrow the strings in args, which live until execv replaces the process
            // image. execv takes non-const pointers, hence the casts, and needs the null at the
            // end.
            std::vector<char*> argv{const_cast<char*>(KVT_CORVANTA_PATH)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::setenv("KVT_CONFIG_DIR", config.c_str(), 1);
            ::setenv("KVT_STATE_DIR", state.c_str(), 1);
            // Truncating the file makes Errors() show the latest launch alone. The child changes
            // to the working folder because LogText looks for the logs there. It leaves with
            // _exit, so the exit handlers and buffered output copied from the test process do not
            // run twice; 120 means the set-up failed and 121 that execv did.
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(m_Work.c_str()) != 0)
                ::_exit(120);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
    }

    // Every log file of the run, in name order (a run across midnight has two).
    std::string LogText()
    {
        std::vector<std::string> names;
        const fs::path folder = fs::path(m_Work) / "QUORVEL_LOGS";
        // With the error code, a folder that does not exist yet reads as an empty log and throws
        // nothing, which the polling needs right after a launch.
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return {};
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.push_back(entry.path().string());
        // The directory iterator gives no fixed order.
        std::sort(names.begin(), names.end());
        std::string all;
        for (const auto& n : names) {
            std::string text;
            platform::ReadWholeFile(n, text);
            all += text;
        }
        return all;
    }

    bool WaitForLog(const std::string& text)
    {
        // 1000 rounds with 10 ms of sleep make at least ten seconds before giving up.
        for (int i = 0; i < 1000; ++i) {
            if (LogText().find(text) != std::string::npos)
                return true;
            platform::SleepMs(10);
        }
        return false;
    }

    // The exit status, or -1 when the program did not end within the deadline.
    int WaitForExit()
    {
        // 3000 rounds of 10 ms give the program about 30 seconds to end.
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child still runs, and the pid once it has
            // been reaped.
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                // After the reaping the kernel may give this number to another process, so the
                // teardown must not signal it.
                m_Pid = -1;
                // Death by a signal is kept apart from a normal exit: SIGKILL, for example, gives
                // 128 + 9 = 137 and cannot pass for status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            platform::SleepMs(10);
        }
        return -1;
    }

    std::string Errors()
    {
        std::string text;
        platform::ReadWholeFile(m_Work + "/stderr.txt", text);
        return text;
    }

    CTempFolder m_Temp{"kvtrun"};
    // Initialised from m_Temp, so it must stay declared after it.
    const std::string m_Work = m_Temp.Path();
    pid_t m_Pid = -1;
};

// Each entry line is "[hh:mm:ss]" + text, then the dash line.
void ExpectEntriesInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const auto& t : texts) {
        // The bracket ties the text to the start of an entry and the dash line ties it to the end,
        // so part of a longer message does not match. Other entries may stand in between.
        const size_t found = log.find("]" + t + "\r\n----------\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        at = found;
    }
}

TEST_F(HeadlessProgram, StopSignalRunsTheShutdownAndWritesEveryLine)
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
        // A log left by the previous case would satisfy WaitForLog at once, and the signal would
        // go out before the new program is up.
        fs::remove_all(fs::path(m_Work) / "QUORVEL_LOGS");
        Launch(c.args);
        ASSERT_TRUE(WaitForLog("Interfaces initialized successfully.")) << Errors() << LogText();
        ASSERT_EQ(::kill(m_Pid, c.signal), 0);
        EXPECT_EQ(WaitForExit(), 0);
        ExpectEntriesInOrder(LogText(), {"Server Startup: Rezar Corvanta - TL 5.05",
                                         "Interfaces initialized successfully.", "Interfaces Stopped.",
                                         "Server Shutdown . . ."});
    }
    // Each start downloaded its parameters once; the supervisor's device id went along.
    const auto exchanges = olms.Exchanges();
    ASSERT_EQ(exchanges.size(), cases.size());
    EXPECT_EQ(exchanges[0].closing, "OK");
    // Index 2 is the third case, the one launched with a device id. The separators on both sides
    // make the whole element match, and the literal is split because "\x1CDE" would be read as one
    // longer hex escape.
    EXPECT_NE(exchanges[2].request.find("\x1C" "DEVID=AB12\x1C"), std::string::npos);
}

TEST_F(HeadlessProgram, DefaultParametersStopTheStartUp)
{
    // No OLMS to download from: the built-in defaults stay and the check refuses them.
    WriteSettings(0);
    Launch({"/started_as_service"});
    ASSERT_TRUE(WaitForLog("Configuration not Set! - Use Setup | Merchant Parameters")) << Errors() << LogText();
    // The refused check does not end the program, so it takes the signal to stop it, and the log
    // still gets both closing lines.
    ASSERT_EQ(::kill(m_Pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    const std::string log = LogText();
    EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
    ExpectEntriesInOrder(log, {"Server Startup: Rezar Corvanta - TL 5.05",
                               "Configuration not Set! - Use Setup | Merchant Parameters", "Interfaces Stopped.",
                               "Server Shutdown . . ."});
}

TEST_F(HeadlessProgram, InstallationRandomThatCannotBeStoredEndsTheStart)
{
    WriteSettings(0);
    // A plain file where the state folder belongs.
    ASSERT_TRUE(platform::WriteFileAtomic(m_Work + "/state", "x"));
    // The state path names the plain file, so no folder or file can be made beneath it. The start
    // ends with status 1 before the startup line is logged.
    Launch({"/started_as_service"}, m_Work + "/state");
    EXPECT_EQ(WaitForExit(), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("]Failed ->"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server Startup:"), std::string::npos);
}

TEST_F(HeadlessProgram, MissingDeviceIdEndsTheStart)
{
    // This id is refused, while "AB12" is accepted in the signal test. No settings are written,
    // and the reason is read from stderr because no log folder appears.
    Launch({"/device_id=[7]"});
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_NE(Errors().find("Steerwell Device Id is missing from command line!"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(m_Work) / "QUORVEL_LOGS"));
}

TEST_F(HeadlessProgram, UnusableLogFolderOnlyDisablesLogging)
{
    // A plain file where the folder belongs.
    ASSERT_TRUE(platform::WriteFileAtomic(m_Work + "/QUORVEL_LOGS", "x"));
    WriteSettings(0);
    Launch({});
    // The program cannot tell us through its log; give it a moment to reach its loop.
    for (int i = 0; i < 500 && Errors().find("logging disabled") == std::string::npos; ++i)
        platform::SleepMs(10);
    EXPECT_NE(Errors().find("Unable to create Log Zuvoreviy - logging disabled!"), std::string::npos);
    // Losing the log must not cost the program its orderly end: the signal still leads to status
    // 0.
    ASSERT_EQ(::kill(m_Pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
