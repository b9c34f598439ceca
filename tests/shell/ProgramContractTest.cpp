/*
 * Runs the server program as a process of its own and checks what can be seen from outside: exit
 * codes, standard error, log text and the answers the supervisor's tool gets over the pipe.
 * CProgramUnderTest carries most tests: Write puts settings in its scratch folders, Launch starts
 * the program on those same folders, WaitStarted polls the log, and after that Ask and LanePort
 * make sense. The fixture supplies a scripted TLS host that plays the remote side. Where a notice
 * has to be read back, server code runs inside the test process instead, and the process-wide
 * port, message loop and settings it uses are put back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/CServerApp.h"
#include "tests/support/CClickedNoticePort.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// What the operator is shown, letter for letter.
const std::string kOneInstance = "Only one instance of KVT Rezar Corvanta may be run at a time!";

// The literal is cut after the control bytes because a hex escape takes in every hex digit that
// follows: "\x02901" would be read as one oversized escape, not byte 2 and then "901". The pieces
// join into a single string framed by bytes 2 and 3, with 0x1c between the fields.
const std::string kApproved = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";

// What the supervisor's tool printed and how it ended.
struct CToolRun {
    // Stays -1 when the shell did not exit normally, so it can't be mistaken for a real exit code,
    // which is 0 to 255.
    int exitCode = -1;
    std::string output;
};

// The program in its own folders, with the settings a started server needs, its lanes
// on any free port (it says which on standard error).
class CProgramUnderTest {
public:
    // Two objects given the same runtime folder compete for the same instance locks while their
    // settings, state and logs stay apart. Left empty, the folder is whatever CTestProgram uses by
    // itself.
    explicit CProgramUnderTest(const std::string& runtimeFolder = "")
    {
        if (!runtimeFolder.empty())
            m_Program.SetRuntimeFolder(runtimeFolder);
    }
    // Call before Launch, which points the program at these two folders. Certificate checking is
    // on, so the host is named localhost and CA_FILE gives the test's own authority; the
    // connection to the scripted host depends on both.
    bool Write(int hostPort)
    {
        return CTestDeployment::Write(Work() + "/config", Work() + "/state",
                                      {{kParamDestinationHost, "localhost"},
                                       {kParamDestinationPort, std::to_string(hostPort)},
                                       {kParamVerifySslCertificate, "Y"}},
                                      {{"CA_FILE", CTestCertificates::Shared().CaFile()}});
    }
    bool Launch(const std::vector<std::string>& args)
    {
        m_Program.SetTestSettings(CTestProgram::QuickLaneSettings());
        return m_Program.Launch(args, Work() + "/config", Work() + "/state");
    }
    // The count must be exactly 1: a program that logged the line twice before the first poll
    // would not pass as started. The result is false when the wait runs out, so callers assert it.
    bool WaitStarted()
    {
        return WaitUntil([this] { return m_Program.LogCount("Interfaces initialized successfully.") == 1; });
    }
    // Reads 0 until the program has named its port; a caller that has not yet seen the start
    // complete must poll for a non-zero value.
    unsigned short LanePort() const { return m_Program.ServedLanePort(1); }
    // Runs the supervisor's tool once through the shell and blocks until it ends. The output goes
    // through one file in the work folder that the next call overwrites, so calls on the same
    // object must not overlap.
    CToolRun Ask(const std::vector<std::string>& args) const
    {
        const std::string out = Work() + "/tool.txt";
        // Single quotes keep a verb such as APP NAME together as one argument. An argument that
        // itself holds a single quote would end the quoting early, so callers must not pass one.
        std::string command = "KVT_PIPE_DIR='" + m_Program.PipeFolder() + "' '" KVT_SUPERVISOR_CLIENT_PATH "' --pid " +
                              std::to_string(m_Program.Pid());
        for (const auto& a : args)
            command += " '" + a + "'";
        command += " >'" + out + "' 2>/dev/null";
        CToolRun run;
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, and WEXITSTATUS means something
        // only after WIFEXITED has held.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        platform::ReadWholeFile(out, run.output);
        // Drops one final newline, so one-line answers compare with plain equality. Newlines
        // inside the answer stay: "a\nb\n" becomes "a\nb".
        if (!run.output.empty() && run.output.back() == '\n')
            run.output.pop_back();
        return run;
    }
    const std::string& Work() const { return m_Temp.Path(); }
    CTestProgram& Program() { return m_Program; }

private:
    // Must stay declared before m_Program, whose initialiser reads this path. Members are
    // destroyed in reverse order, so the program object also goes before its folder does.
    CTempFolder m_Temp{"kvtprog"};
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Temp.Path()};
};

// Gtest builds a new fixture for each test, so no test sees another's host or the exchanges it
// held. A failed assertion in SetUp keeps the test body from running.
class ProgramContract : public testing::Test {
protected:
    void SetUp() override
    {
        CTestDeployment::ApplyDevelopmentKeys();
        ASSERT_TRUE(m_Host.Start(CScriptedTlsHost::Reply(kApproved)));
    }
    CScriptedTlsHost m_Host{CTestCertificates::Shared().Valid()};
};

TEST_F(ProgramContract, SupervisorReadsNameCaptionTrafficAndLogFolderOverThePipe)
{
    CProgramUnderTest server;
    ASSERT_TRUE(server.Write(m_Host.Port()));
    ASSERT_TRUE(server.Launch({"/started_as_service", "/device_id=[AB12]"}));
    ASSERT_TRUE(server.WaitStarted()) << server.Program().Errors() << server.Program().LogText();

    // Ask gives an empty output both for an empty answer and for no answer. This first exact reply
    // proves that the pipe works, which gives the empty APP VIEW below its meaning: no traffic
    // yet.
    EXPECT_EQ(server.Ask({"APP NAME"}).output, "Corvanta 5.00 for Rezar");
    EXPECT_EQ(server.Ask({"APP VIEW"}).output, "");
    // The expected path is made canonical because the program reports the folder with symbolic
    // links resolved, while the temporary path may run through one.
    EXPECT_EQ(server.Ask({"APP LOG LOCATION"}).output, fs::canonical(server.Work()).string() + "/QUORVEL_LOGS");
    // The run of spaces at the end is part of the expected text. rfind with position 0 can match
    // only at the start, so it serves as a prefix test and whatever the caption holds after this
    // is left open.
    const std::string idle = "  Corvanta XML 5.0 (Rezar) #Requests-> 0    #Sockets-> 0     ";
    EXPECT_TRUE(WaitUntil([&] { return server.Ask({"APP CAPTION"}).output.rfind(idle, 0) == 0; }))
        << server.Ask({"APP CAPTION"}).output;

    // A lane works: its exchange shows in the traffic list, its socket in the caption.
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(server.LanePort()) && lane.LogIn()) << lane.Error();
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest("H1", CTestLane::BalanceRequestText())));
    // The lane first says that the request is queued and only then delivers the answer, so the two
    // frames have to be read in this order.
    EXPECT_NE(lane.Socket().NextFrame(5000).find("Queued:"), std::string::npos);
    EXPECT_TRUE(lane.NextFrame(10000).valid);
    std::string view;
    // Ask has already removed the last newline, so one entry alone contains none. Finding a
    // newline therefore means that at least two entries are there, and the split below has two
    // halves to look at.
    EXPECT_TRUE(WaitUntil([&] {
        view = server.Ask({"APP VIEW"}).output;
        return view.find('\n') != std::string::npos;
    })) << view;
    const std::size_t newline = view.find('\n');
    // The newest entry comes first: the response stands above the request that caused it.
    EXPECT_NE(view.substr(0, newline).find("] Auth Response Received from Rezar."), std::string::npos) << view;
    EXPECT_NE(view.substr(newline + 1).find("] Sending Auth Request to Rezar."), std::string::npos) << view;
    EXPECT_EQ(view[0], '[');
    // The spaces after the 1 are needed: without them "#Sockets-> 10" would match as well.
    EXPECT_TRUE(WaitUntil([&] { return server.Ask({"APP CAPTION"}).output.find("#Sockets-> 1     ") != std::string::npos; }));

    // An unknown verb gets an empty answer; an oversize request no answer at all.
    EXPECT_EQ(server.Ask({"APP VERSION"}).exitCode, 0);
    // Exit code 0 with empty output is an answer that says nothing; code 4 on the next line is the
    // tool's result when no answer comes. The APP NAME after it shows that the server still serves
    // once it has turned the oversize request away.
    EXPECT_EQ(server.Ask({"APP VERSION"}).output, "");
    EXPECT_EQ(server.Ask({"--size", "5000"}).exitCode, 4);
    EXPECT_EQ(server.Ask({"APP NAME"}).output, "Corvanta 5.00 for Rezar");

    ASSERT_TRUE(server.Program().Signal(SIGTERM));
    EXPECT_EQ(server.Program().WaitForExit(), 0);
    EXPECT_EQ(server.Program().LogCount("Server Shutdown . . ."), 1);
}

TEST_F(ProgramContract, AnotherAccountGetsNoAnswer)
{
    // Only root can change to another user id, so under an ordinary account the test is reported
    // as skipped, not as passed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    CProgramUnderTest server;
    ASSERT_TRUE(server.Write(m_Host.Port()));
    ASSERT_TRUE(server.Launch({"/started_as_service", "/device_id=[AB12]"}));
    ASSERT_TRUE(server.WaitStarted()) << server.Program().Errors();
    // The same question from the server's own account must succeed first. Otherwise the refusal
    // below could just as well come from a pipe that is not working.
    ASSERT_EQ(server.Ask({"APP NAME"}).output, "Corvanta 5.00 for Rezar");
    const CToolRun other = server.Ask({"--uid", "65534", "APP NAME"});
    EXPECT_NE(other.exitCode, 0);
    EXPECT_EQ(other.output, "");
}

TEST_F(ProgramContract, ServiceModeSaysEachStepOnStandardError)
{
    CProgramUnderTest server;
    ASSERT_TRUE(server.Write(m_Host.Port()));
    ASSERT_TRUE(server.Launch({"/started_as_service"}));
    ASSERT_TRUE(server.WaitStarted());
    // The signal must wait for the port: the line that names it is among those looked for below,
    // and the log can report the start before standard error has been read that far.
    ASSERT_TRUE(WaitUntil([&] { return server.LanePort() != 0; })) << server.Program().Errors();
    ASSERT_TRUE(server.Program().Signal(SIGINT));
    EXPECT_EQ(server.Program().WaitForExit(), 0);
    const std::string errors = server.Program().Errors();
    // Only the server's own lines: the first says the test's settings are in effect,
    // the next is its first step, none is Qt's.
    const std::size_t first = errors.find('\n') + 1;
    EXPECT_EQ(errors.rfind("Test settings in effect, not for a store: ", 0), 0u) << errors;
    // 26 is the length of the expected text with its newline, so the whole second line is compared
    // and nothing may stand between it and the first.
    EXPECT_EQ(errors.compare(first, 26, "Retrieving Parameters ...\n"), 0) << errors;
    EXPECT_EQ(errors.find("propagateSizeHints"), std::string::npos) << errors;
    std::size_t at = 0;
    for (const char* line : {"Starting the Server Transaction Reversal Thread ...\n", "Starting the Main Worker Thread ...\n",
                             "Initializing Client TCP/IP Interface....\n", "lanes are served on port ",
                             "Stopping New Client Connections ...\n", "Shutting down Clients...\n"}) {
        // Each search begins where the previous line was found, so the lines must appear in this
        // order, though others may come between them. The assertion has to stop the loop on a
        // miss, because npos is no place to search on from.
        at = errors.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << errors;
    }
}

class CNoWindow : public CAppWindowPort {
public:
    // The comma expression counts the call and then reports success. A start that wrongly got as
    // far as its window would thus go on and show up in the count.
    bool CreateMainWindow() override { return ++made, true; }
    void ShowMainWindow() override {}
    void ShowAboutDialog() override {}
    int made = 0;
};

TEST_F(ProgramContract, SecondInstanceOfEitherKindIsRefused)
{
    // One lock folder serves all four cases, so the first instance of a case must have ended
    // before the next case starts its own.
    CTempFolder machine{"kvtmachine"};
    const std::string service = " The other instance is running as a Service.";
    struct Case {
        bool firstService;
        bool secondService;
        // Read only when the second instance is interactive; the two service cases leave it empty
        // and check standard error instead.
        std::string notice;   // what an interactive second instance is told
    };
    const std::vector<Case> cases = {
        {false, false, kOneInstance},
        {true, false, std::string(kOneInstance) + service},
        {false, true, ""},
        {true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstService) + std::to_string(c.secondService));
        CProgramUnderTest first(machine.Path());
        ASSERT_TRUE(first.Write(m_Host.Port()));
        ASSERT_TRUE(first.Launch(c.firstService ? std::vector<std::string>{"/started_as_service"}
                                                : std::vector<std::string>{}));
        ASSERT_TRUE(first.WaitStarted()) << first.Program().Errors();

        if (c.secondService) {
            // A service shows nothing and writes nothing into any log, but its
            // manager's journal learns why it ended.
            CProgramUnderTest second(machine.Path());
            ASSERT_TRUE(second.Write(m_Host.Port()));
            ASSERT_TRUE(second.Launch({"/started_as_service"}));
            EXPECT_EQ(second.Program().WaitForExit(), 1);
            EXPECT_NE(second.Program().Errors().find(std::string(kOneInstanceNotice) + "\n"), std::string::npos)
                << second.Program().Errors();
            // The second instance has a work folder of its own, so the first one's logs can't blur
            // this check.
            EXPECT_FALSE(fs::exists(fs::path(second.Work()) / "QUORVEL_LOGS"));
        } else {
            // An interactive one is told why by a notice the operator clicks away.
            CScopedEnvironment locks{"KVT_RUNTIME_DIR", machine.Path().c_str()};
            // This second instance runs inside the test process so that its notice can be read
            // back. It meets the launched one only through the lock folder named in the
            // environment.
            platform::HeadlessMessageLoop loop;
            platform::MessageLoop::SetCurrent(&loop);
            CClickedNoticePort port{loop};
            SetTimedMessageBoxPort(&port);
            CServerApp app;
            CNoWindow window;
            // The checks in this branch are EXPECTs on purpose of order: a failed one goes on to
            // the lines that unregister the port and loop.
            EXPECT_FALSE(app.InitInstance("", window));
            EXPECT_FALSE(app.HoldsInstance());
            EXPECT_EQ(window.made, 0);
            EXPECT_EQ(port.notices, std::vector<std::string>{c.notice});
            // The port and the loop are locals of this block while the registered pointers are
            // process-wide. They must be cleared before the block ends or later code would use
            // destroyed objects. The run mode is global too and is set back for the next case.
            SetTimedMessageBoxPort(nullptr);
            platform::MessageLoop::SetCurrent(nullptr);
            g_RunMode.SetFromCommandLine("");
        }

        // The first goes on and ends as it should.
        ASSERT_TRUE(first.Program().Signal(SIGTERM));
        EXPECT_EQ(first.Program().WaitForExit(), 0);
        EXPECT_EQ(first.Program().LogCount("Server Shutdown . . ."), 1);
    }
}

TEST_F(ProgramContract, UntrustedLockFolderRefusesTheStartWithItsReason)
{
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service);
        // Any account could take, hold or remove the locks in it.
        CTempFolder machine{"kvtopenlocks"};
        // chmod sets the exact mode whatever the umask is, which matters because the expected
        // message quotes it as 1777.
        ASSERT_EQ(::chmod(machine.Path().c_str(), 01777), 0);
        CProgramUnderTest server(machine.Path());
        ASSERT_TRUE(server.Write(m_Host.Port()));
        ASSERT_TRUE(server.Launch(service ? std::vector<std::string>{"/started_as_service"} : std::vector<std::string>{}));
        const std::string line = "Unable to take the single-instance lock: lock folder " + machine.Path() +
                                 " can be written by other accounts (mode 1777); the server does not start.\n";
        // Polls for the line and does not wait for an exit, since the interactive program stays up
        // behind its notice.
        EXPECT_TRUE(WaitUntil([&] { return server.Program().Errors().find(line) != std::string::npos; }, 10000))
            << server.Program().Errors();
        // The window's notice waits for the operator; a service ends at once.
        if (service) {
            EXPECT_EQ(server.Program().WaitForExit(), 1);
        }
        EXPECT_FALSE(fs::exists(fs::path(server.Work()) / "QUORVEL_LOGS"));
    }
}

TEST_F(ProgramContract, ServiceWhoseRezarHostIsDownEndsWithAFailure)
{
    // A restart during a host outage: the start-up test finds nobody, and the service
    // ends so that its manager tries again once the host answers.
    CProgramUnderTest server;
    // Written directly because CProgramUnderTest::Write would not set the start-up option. With
    // "N" for the no-connect setting the program does connect while starting, and the closed port
    // makes that fail.
    ASSERT_TRUE(CTestDeployment::Write(server.Work() + "/config", server.Work() + "/state",
                                       {{kParamDestinationHost, "localhost"},
                                        {kParamDestinationPort, std::to_string(CTestProgram::ClosedLoopbackPort())},
                                        {kParamNoConnectOnStartup, "N"}},
                                       {{"CA_FILE", CTestCertificates::Shared().CaFile()}}));
    ASSERT_TRUE(server.Launch({"/started_as_service"}));
    EXPECT_EQ(server.Program().WaitForExit(), 1) << server.Program().Errors();
    const std::string errors = server.Program().Errors();
    const std::string log = server.Program().LogText();
    const std::size_t at = errors.find("Start-up failed: ");
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_NE(errors.find(" - no lane is served; the service ends with exit code 1.\n", at), std::string::npos);
    // The reason is the start-up test's own text, said before it.
    const std::string reason = errors.substr(at + 17, errors.find(" - no lane", at) - at - 17);
    EXPECT_FALSE(reason.empty());
    // Searches backwards from the failure line for the reason directly followed by a newline. The
    // failure line itself can't match, as there the reason is followed by " - no lane".
    EXPECT_NE(errors.rfind(reason + "\n", at), std::string::npos) << errors;
    EXPECT_NE(log.find("Start-up failed: " + reason), std::string::npos) << log;
    EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
    // A start that failed still goes through the normal stop: both closing lines are logged, once
    // each, although the interfaces never came up.
    EXPECT_EQ(server.Program().LogCount("Interfaces Stopped."), 1);
    EXPECT_EQ(server.Program().LogCount("Server Shutdown . . ."), 1);
}

// The values of the example key settings file that ships with the program.
std::map<std::string, std::string> ExampleKeys()
{
    std::string text;
    std::map<std::string, std::string> keys;
    // EXPECT is used because gtest's ASSERT macros work only in functions that return void. If the
    // file can't be read, the callers' at() throws on the missing name and the test fails there.
    EXPECT_EQ(platform::ReadWholeFile(KVT_SOURCE_DIR "/deploy/keys.conf.example", text), platform::ReadResult::Ok);
    EXPECT_TRUE(CDeploymentSettings::ParseLines(text, keys));
    return keys;
}

TEST_F(ProgramContract, PublishedDevelopmentKeysOutsideTheSandbox)
{
    const auto example = ExampleKeys();
    const std::vector<std::string> tripleDes = {"TRIPLE_DES_KEY_TEXT", "TRIPLE_DES_KEY_MASK", "TRIPLE_DES_KEY_LITERAL"};
    struct Case {
        std::string name;
        std::vector<std::string> published;   // key settings that take the example's value
        bool sandbox;
        bool starts;
        std::string line;   // on standard error and in the log; empty: none
    };
    const std::string refusal =
        "Refused: keys.conf holds the published development PARAM_STORE_SECRET of deploy/keys.conf.example: the "
        "state folder alone opens the merchant parameters. Make a fresh PARAM_STORE_SECRET with "
        "scripts/make-keys.sh {config}/keys.conf (a development sandbox says SANDBOX=yes in corvanta.conf).";
    // For a service the parameter secret decides whether it starts; the three 3DES parts alone
    // bring only a warning, and the sandbox setting silences both. The expected texts are searched
    // for as substrings, so a message may go on after the part given here.
    const std::vector<Case> cases = {
        {"parameter secret", {kParamStoreSecretKey}, false, false, refusal},
        {"parameter secret and 3DES parts",
         {kParamStoreSecretKey, tripleDes[0], tripleDes[1], tripleDes[2]},
         false,
         false,
         "Refused: keys.conf holds the published development PARAM_STORE_SECRET and 3DES key parts of "
         "deploy/keys.conf.example: the state folder alone opens the merchant parameters and the journals."},
        {"3DES parts", tripleDes, false, true,
         "Warning: keys.conf holds the published development 3DES key parts of deploy/keys.conf.example: the "
         "state folder alone opens the journals. Once the server has stopped with no reversal queued, "
         "scripts/make-keys.sh --journal-key {config}/keys.conf replaces them."},
        {"the sandbox", {kParamStoreSecretKey, tripleDes[0], tripleDes[1], tripleDes[2]}, true, true, ""},
        // Not all three 3DES parts: the key is this installation's own.
        {"one 3DES part", {tripleDes[2]}, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CProgramUnderTest server;
        std::map<std::string, std::string> settings = {{"CA_FILE", CTestCertificates::Shared().CaFile()}};
        if (c.sandbox)
            settings[kSandboxSetting] = "yes";
        ASSERT_TRUE(CTestDeployment::Write(server.Work() + "/config", server.Work() + "/state",
                                           {{kParamDestinationHost, "localhost"},
                                            {kParamDestinationPort, std::to_string(m_Host.Port())},
                                            {kParamVerifySslCertificate, "Y"}},
                                           settings));
        // Starts from the test's own keys and replaces just the settings the case names. The
        // 3DES-only cases rely on the test's parameter secret being different from the example's.
        auto keys = CTestDeployment::DevelopmentKeys();
        for (const auto& name : c.published)
            keys[name] = example.at(name);
        std::string text;
        for (const auto& [name, value] : keys)
            text += name + "=" + value + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(server.Work() + "/config/keys.conf", text, 0600));
        // The stored parameters under the secret the program is given.
        const std::string secret = keys.at(kParamStoreSecretKey);
        // CTestDeployment::Write stored the parameters under the test's own secret, but keys.conf
        // may now hold the published one. They are loaded with the old secret and stored again
        // with the new one, before Launch, so that a case turns on the key check and not on
        // parameters the program can't open.
        CProtectedStore store(server.Work() + "/state", {}, [](std::string& out) {
            out = CTestDeployment::DevelopmentKeys().at(kParamStoreSecretKey);
            return true;
        });
        ASSERT_TRUE(store.LoadParams());
        CProtectedStore resealed(server.Work() + "/state", {}, [secret](std::string& out) {
            out = secret;
            return true;
        });
        ASSERT_TRUE(resealed.SetParams(store.GetParams()));

        ASSERT_TRUE(server.Launch({"/started_as_service"}));
        if (c.starts) {
            ASSERT_TRUE(server.WaitStarted()) << server.Program().Errors();
            ASSERT_TRUE(server.Program().Signal(SIGTERM));
            EXPECT_EQ(server.Program().WaitForExit(), 0);
        } else {
            EXPECT_EQ(server.Program().WaitForExit(), 1);
            // A refusal comes before the startup line is logged, yet the refusal itself must still
            // reach the log, as checked below.
            EXPECT_EQ(server.Program().LogText().find("Server Startup:"), std::string::npos);
        }
        const std::string errors = server.Program().Errors();
        std::string line = c.line;
        if (line.find("{config}") != std::string::npos)
            line.replace(line.find("{config}"), 8, server.Work() + "/config");
        // An empty text needs its own check, because find("") succeeds at position 0 in any string
        // and would prove nothing.
        if (line.empty()) {
            EXPECT_EQ(errors.find("published development"), std::string::npos) << errors;
        } else {
            EXPECT_NE(errors.find(line), std::string::npos) << errors;
            EXPECT_NE(server.Program().LogText().find(line), std::string::npos);
            // One line says it.
            EXPECT_EQ(errors.find("published development"), errors.rfind("published development")) << errors;
        }
    }
}

TEST_F(ProgramContract, InteractiveStartWithThePublishedSecretIsWarned)
{
    CTempFolder config{"kvtdevkeys"};
    const auto example = ExampleKeys();
    CScopedEnvironment folder{"KVT_CONFIG_DIR", config.Path().c_str()};
    // Only the parameter secret is written, so the notice below speaks of that alone and not of
    // the 3DES parts.
    std::string text = std::string(kParamStoreSecretKey) + "=" + example.at(kParamStoreSecretKey) + "\n";
    ASSERT_TRUE(platform::WriteFileAtomic(config.Path() + "/keys.conf", text, 0600));
    g_DeploymentSettings.Load(config.Path());

    platform::HeadlessMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    CClickedNoticePort port{loop};
    SetTimedMessageBoxPort(&port);
    // The operator is told and the start goes on.
    EXPECT_TRUE(CServerApp::CheckDevelopmentKeys(false));
    ASSERT_EQ(port.notices.size(), 1u);
    EXPECT_EQ(port.notices[0].rfind("Warning: keys.conf holds the published development PARAM_STORE_SECRET of "
                                    "deploy/keys.conf.example: the state folder alone opens the merchant parameters. "
                                    "scripts/make-keys.sh " + config.Path() + "/keys.conf replaces it.",
                                    0),
              0u)
        << port.notices[0];
    // In the sandbox nothing is said.
    g_DeploymentSettings.Set(kSandboxSetting, "yes");
    // Both calls must pass without a word: the notice count stays at the 1 left by the earlier
    // call.
    EXPECT_TRUE(CServerApp::CheckDevelopmentKeys(false));
    EXPECT_TRUE(CServerApp::CheckDevelopmentKeys(true));
    EXPECT_EQ(port.notices.size(), 1u);
    g_DeploymentSettings.Set(kSandboxSetting, "");
    // Settings, port and loop outlive this test, so they are put back here for the tests that run
    // after it in the same process.
    SetTimedMessageBoxPort(nullptr);
    platform::MessageLoop::SetCurrent(nullptr);
    CTestDeployment::ApplyDevelopmentKeys();
}

TEST_F(ProgramContract, InteractiveStartWithoutADisplaySaysSoAndFails)
{
    CTempFolder work{"kvtnodisplay"};
    const std::string out = work.Path() + "/err.txt";
    // QT_QPA_PLATFORM is removed along with the display variables, because a value such as
    // offscreen would let Qt start with no display at all.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KVT_CORVANTA_PATH "' 2>'" +
                                out + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // Code 2 sets this apart from the refusals above, which end with 1, and from a crash, which
    // would not give 2.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string errors;
    platform::ReadWholeFile(out, errors);
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    // One newline means one line in total, so a message from Qt beside the program's own would
    // fail the test.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
}

} // namespace
