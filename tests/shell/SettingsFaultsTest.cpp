/*
 * Runs the built program as a service on settings or key files that were damaged on purpose, and
 * compares its exit code, standard error and log with the expected texts. The fixture writes a
 * good configuration, a test changes it, and the launch reads the result from the same private
 * folder. Faults in either file must end the service before its startup line, while an unknown
 * setting name only brings a warning. The last test starts no process: it calls the start-up check
 * directly and collects the notices, so it works on process-wide objects that it must put back.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/CServerApp.h"
#include "tests/support/CClickedNoticePort.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/WaitUntil.h"

namespace {

// Ends with its line break, because the fault test looks for it as a whole line straight after the
// line that names the cause.
const std::string kCryptoFailure =
    "Could Not Start Crypto API Ensure that 128 bit encryption is installed.- FATAL Error!!\n";

// A service's private folders with settings that start it (no host is tried at start).
class SettingsFaults : public testing::Test {
public:
    // Called by the framework and again by the fault test before each case, so it must be able to
    // rebuild the configuration from nothing. It is public, like the helpers below, because the
    // case table's functions reach the fixture from outside.
    void SetUp() override
    {
        // The clean-up of the fault test puts this path into an rm -rf command; with an empty one
        // the command would name folders at the root. A failure here keeps the framework from
        // running the test body.
        ASSERT_FALSE(m_Work.empty());
        ASSERT_TRUE(CTestDeployment::Write(Config(), m_Work + "/state", {},
                                           {{"CA_FILE", CTestCertificates::Shared().CaFile()}}));
    }
    std::string Config() const { return m_Work + "/config"; }
    std::string Settings() const { return Config() + "/corvanta.conf"; }
    std::string Keys() const { return Config() + "/keys.conf"; }
    // Appends the text unchecked, so a case can add a line that is not name=value at all.
    void AddSetting(const std::string& line)
    {
        std::string text;
        ASSERT_EQ(platform::ReadWholeFile(Settings(), text), platform::ReadResult::Ok);
        ASSERT_TRUE(platform::WriteFileAtomic(Settings(), text + line + "\n"));
    }
    // Replaces the whole key file, one line for each key. The extra text goes in as it is and must
    // bring its own line break. Mode 0600 matters: with 0644 the program would refuse the file for
    // its mode before the fault under test could show.
    void WriteKeys(const std::map<std::string, std::string>& keys, const std::string& extra = "")
    {
        std::string text;
        for (const auto& [name, value] : keys)
            text += name + "=" + value + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(Keys(), text + extra, 0600));
    }
protected:
    // True says only that the process was started. The fault cases get true here and then see exit
    // code 1.
    bool Launch()
    {
        m_Program.SetTestSettings(CTestProgram::QuickLaneSettings());
        return m_Program.Launch({"/started_as_service"}, Config(), m_Work + "/state");
    }

    // The order of these three counts: the path is taken from the folder and the program is given
    // the path. On destruction the program goes first, while its folder still exists.
    CTempFolder m_Temp{"kvtfaults"};
    const std::string m_Work = m_Temp.Path();
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Work};
};

TEST_F(SettingsFaults, EachFaultOfTheTwoFilesNamesItsCauseAndEndsTheService)
{
    struct Case {
        std::string name;
        // Changes the good files just written by SetUp. It returns void, as the ASSERT macros
        // inside need.
        std::function<void(SettingsFaults&)> damage;
        // Must contain {config}, which is replaced once by the real folder; without it the replace
        // would throw.
        std::string line;    // on standard error and in the log
        bool keyStore;       // the key store's verdict follows the cause
    };
    // Works on a copy of the development keys, so one case's missing key does not carry over to
    // another.
    auto without = [](const char* name) {
        auto keys = CTestDeployment::DevelopmentKeys();
        keys.erase(name);
        return keys;
    };
    const std::vector<Case> cases = {
        {"keys missing", [](SettingsFaults& t) { ASSERT_EQ(::unlink(t.Keys().c_str()), 0); },
         "Crypto key settings unusable: key settings file {config}/keys.conf is missing", true},
        // Root reads any mode, so a folder stands for a file that cannot be read.
        {"keys unreadable",
         [](SettingsFaults& t) {
             // The file has to go first, since a folder cannot be made where a file of that name
             // exists.
             ASSERT_EQ(::unlink(t.Keys().c_str()), 0);
             ASSERT_TRUE(platform::MakeFolder(t.Keys(), 0700));
         },
         "Crypto key settings unusable: key settings file {config}/keys.conf cannot be read (Is a directory)", true},
        {"keys open to others", [](SettingsFaults& t) { ASSERT_EQ(::chmod(t.Keys().c_str(), 0644), 0); },
         "Crypto key settings unusable: key settings file {config}/keys.conf is open to other accounts (mode 0644); "
         "it must be 0600, readable by the server's account only",
         true},
        {"key part missing", [without](SettingsFaults& t) { t.WriteKeys(without("LOGIN_KEY_TEXT")); },
         "Crypto key settings unusable: LOGIN_KEY_TEXT is missing in {config}/keys.conf", true},
        {"key part malformed",
         [](SettingsFaults& t) {
             auto keys = CTestDeployment::DevelopmentKeys();
             // Z is no hex digit. The same text is searched for in standard error afterwards, to
             // show that the value is not printed.
             keys["SERVICE_KEY_MASK"] = "Z0Z0";
             t.WriteKeys(keys);
         },
         "Crypto key settings unusable: SERVICE_KEY_MASK is not hex as long as its text in {config}/keys.conf", true},
        {"addend malformed",
         [](SettingsFaults& t) {
             auto keys = CTestDeployment::DevelopmentKeys();
             // One past the highest value allowed, 255.
             keys["KEY_ODD_ADDEND"] = "256";
             t.WriteKeys(keys);
         },
         "Crypto key settings unusable: KEY_ODD_ADDEND is not a number from 0 to 255 in {config}/keys.conf", true},
        {"keys line malformed", [](SettingsFaults& t) { t.WriteKeys(CTestDeployment::DevelopmentKeys(), "LOGIN\n"); },
         "Crypto key settings unusable: key settings file {config}/keys.conf: line 12 is not name=value", true},
        {"settings missing", [](SettingsFaults& t) { ASSERT_EQ(::unlink(t.Settings().c_str()), 0); },
         "Refused: settings file {config}/corvanta.conf is missing", false},
        {"settings unreadable",
         [](SettingsFaults& t) {
             ASSERT_EQ(::unlink(t.Settings().c_str()), 0);
             ASSERT_TRUE(platform::MakeFolder(t.Settings(), 0700));
         },
         "Refused: settings file {config}/corvanta.conf cannot be read (Is a directory)", false},
        {"settings line malformed", [](SettingsFaults& t) { t.AddSetting("OLMS_PORT 443"); },
         "Refused: settings file {config}/corvanta.conf: line 2 is not name=value", false},
        {"port", [](SettingsFaults& t) { t.AddSetting("OLMS_PORT=notaport"); },
         "Refused: settings file {config}/corvanta.conf: OLMS_PORT=notaport is not a port (1 to 65535)", false},
        {"port out of range", [](SettingsFaults& t) { t.AddSetting("OLMS_PORT=65536"); },
         "Refused: settings file {config}/corvanta.conf: OLMS_PORT=65536 is not a port (1 to 65535)", false},
        {"number", [](SettingsFaults& t) { t.AddSetting("LANE_LOGINS_PER_ADDRESS=0"); },
         "Refused: settings file {config}/corvanta.conf: LANE_LOGINS_PER_ADDRESS=0 is not a whole number from 1 to "
         "200",
         false},
        {"yes or no", [](SettingsFaults& t) { t.AddSetting("SANDBOX=Yes"); },
         "Refused: settings file {config}/corvanta.conf: SANDBOX=Yes is not yes or no", false},
        {"path", [](SettingsFaults& t) { t.AddSetting("CA_FILE=/nonexistent/ca.pem"); },
         "Refused: settings file {config}/corvanta.conf: CA_FILE=/nonexistent/ca.pem does not name a file the server "
         "can read (No such file or directory)",
         false},
        {"host", [](SettingsFaults& t) { t.AddSetting("DEFAULT_DESTINATION_HOST=" + std::string(31, 'h')); },
         "Refused: settings file {config}/corvanta.conf: DEFAULT_DESTINATION_HOST=" + std::string(31, 'h') +
             " is not a host name of 1 to 30 printable characters",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.damage(*this);
        std::string line = c.line;
        // 8 is the length of {config}.
        line.replace(line.find("{config}"), 8, Config());
        ASSERT_TRUE(Launch());
        EXPECT_EQ(m_Program.WaitForExit(), 1);
        const std::string errors = m_Program.Errors();
        // The line break is part of the search, so a longer line that merely begins with the
        // expected text does not pass.
        const std::size_t cause = errors.find(line + "\n");
        ASSERT_NE(cause, std::string::npos) << errors;
        if (c.keyStore)
            EXPECT_EQ(errors.find(kCryptoFailure, cause + line.size()), cause + line.size() + 1) << errors;
        else
            EXPECT_EQ(errors.find("Could Not Start"), std::string::npos) << errors;
        // In the log a line follows the closing bracket of its time and ends in CR LF, unlike on
        // standard error.
        EXPECT_NE(m_Program.LogText().find("]" + line + "\r\n"), std::string::npos) << m_Program.LogText();
        EXPECT_EQ(m_Program.LogText().find("Server Startup:"), std::string::npos);
        // A key part is named, never shown.
        EXPECT_EQ(errors.find("Z0Z0"), std::string::npos);
        // Each run has its own standard error and log.
        ::unlink((m_Work + "/stderr.txt").c_str());
        // The configuration goes too: some cases leave a folder where a file belongs, which the
        // next SetUp could not replace with a file.
        ASSERT_EQ(std::system(("rm -rf '" + m_Work + "/QUORVEL_LOGS' '" + Config() + "'").c_str()), 0);
    }
}

TEST_F(SettingsFaults, NameTheServerDoesNotReadIsWarnedAboutAndTheServiceRuns)
{
    AddSetting("OLMS_PROT=443");
    AddSetting("OLMS_PORT=");
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(WaitUntil([this] { return m_Program.LogCount("Interfaces initialized successfully.") == 1; }))
        << m_Program.Errors();
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(m_Program.WaitForExit(), 0);
    const std::string line =
        "Warning: settings file " + Settings() + ": OLMS_PROT is not a setting of this server and is not read";
    const std::string errors = m_Program.Errors();
    EXPECT_NE(errors.find(line + "\n"), std::string::npos) << errors;
    // First and last position are the same, so the warning appears exactly once.
    EXPECT_EQ(errors.find(line), errors.rfind(line)) << errors;
    // An empty value is no value: the name is known and takes its default.
    EXPECT_EQ(errors.find("OLMS_PORT"), std::string::npos) << errors;
    EXPECT_EQ(m_Program.LogCount(line), 1);
}


TEST_F(SettingsFaults, InteractiveStartShowsTheWarningAndTheRefusalInNotices)
{
    AddSetting("OLMS_PROT=443");
    AddSetting("OLMS_PORT=notaport");
    g_DeploymentSettings.Load(Config());
    platform::HeadlessMessageLoop loop;
    // The loop and the port are locals behind process-wide pointers, so both pointers are cleared
    // before the test returns.
    platform::MessageLoop::SetCurrent(&loop);
    CClickedNoticePort port{loop};
    SetTimedMessageBoxPort(&port);
    EXPECT_FALSE(CServerApp::CheckDeploymentSettings(false));
    const std::string file = "settings file " + Settings() + ": ";
    // Comparing the whole list checks the order, warning before refusal, and that no further
    // notice was shown.
    EXPECT_EQ(port.notices, (std::vector<std::string>{
                                "Warning: " + file + "OLMS_PROT is not a setting of this server and is not read",
                                "Refused: " + file + "OLMS_PORT=notaport is not a port (1 to 65535)"}));
    // Mended, the start goes on without a word.
    ASSERT_TRUE(platform::WriteFileAtomic(Settings(), "OLMS_PORT=8443\n"));
    // The check judges the settings already loaded, so the mended file counts only after another
    // Load.
    g_DeploymentSettings.Load(Config());
    EXPECT_TRUE(CServerApp::CheckDeploymentSettings(false));
    // The list keeps growing over both checks; still 2 means the second one showed nothing.
    EXPECT_EQ(port.notices.size(), 2u);
    SetTimedMessageBoxPort(nullptr);
    platform::MessageLoop::SetCurrent(nullptr);
    // The settings object outlives this test, so the names used here are emptied for whatever runs
    // later in the process.
    for (const char* name : {"OLMS_PORT", "OLMS_PROT", "CA_FILE"})
        g_DeploymentSettings.Set(name, "");
    CTestDeployment::ApplyDevelopmentKeys();
}

} // namespace
