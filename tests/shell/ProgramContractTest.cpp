#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageLoop.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/config/CParamSettings.h"
#include "shell/CServerApp.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kApproved = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    while (!condition() && platform::TickCount() < deadline)
        platform::SleepMs(20);
    return condition();
}

// What the supervisor's tool printed and how it ended.
struct CToolRun {
    int exitCode = -1;
    std::string output;
};

// The program in its own folders, with the settings a started server needs, its lanes
// on any free port (it says which on standard error).
class CProgramUnderTest {
public:
    explicit CProgramUnderTest(const std::string& runtimeFolder = "")
    {
        if (!runtimeFolder.empty())
            m_Program.SetRuntimeFolder(runtimeFolder);
    }
    bool Write(int hostPort)
    {
        return CTestDeployment::Write(Work() + "/config", Work() + "/state",
                                      {{kParamDestinationHost, "localhost"},
                                       {kParamDestinationPort, std::to_string(hostPort)},
                                       {kParamVerifySslCertificate, "Y"}},
                                      {{"CA_FILE", CTestCertificates::Shared().CaFile()},
                                       {"TEST_CLIENT_PORT", "0"},
                                       {"TEST_CLIENT_GRACE_MS", "200"}});
    }
    bool Launch(const std::vector<std::string>& args)
    {
        return m_Program.Launch(args, Work() + "/config", Work() + "/state");
    }
    bool WaitStarted()
    {
        return WaitFor([this] { return m_Program.LogCount("Interfaces initialized successfully.") == 1; });
    }
    unsigned short LanePort() const { return m_Program.ServedLanePort(1); }
    CToolRun Ask(const std::vector<std::string>& args) const
    {
        const std::string out = Work() + "/tool.txt";
        std::string command = "KVT_PIPE_DIR='" + m_Program.PipeFolder() + "' '" KVT_SUPERVISOR_CLIENT_PATH "' --pid " +
                              std::to_string(m_Program.Pid());
        for (const auto& a : args)
            command += " '" + a + "'";
        command += " >'" + out + "' 2>/dev/null";
        CToolRun run;
        const int status = std::system(command.c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        platform::ReadWholeFile(out, run.output);
        if (!run.output.empty() && run.output.back() == '\n')
            run.output.pop_back();
        return run;
    }
    const std::string& Work() const { return m_Temp.Path(); }
    CTestProgram& Program() { return m_Program; }

private:
    CTempFolder m_Temp{"kvtprog"};
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Temp.Path()};
};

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

    EXPECT_EQ(server.Ask({"APP NAME"}).output, "Corvanta 5.00 for Rezar");
    EXPECT_EQ(server.Ask({"APP VIEW"}).output, "");
    EXPECT_EQ(server.Ask({"APP LOG LOCATION"}).output, fs::canonical(server.Work()).string() + "/QUORVEL_LOGS");
    const std::string idle = "  Corvanta XML 5.0 (Rezar) #Requests-> 0    #Sockets-> 0     ";
    EXPECT_TRUE(WaitFor([&] { return server.Ask({"APP CAPTION"}).output.rfind(idle, 0) == 0; }))
        << server.Ask({"APP CAPTION"}).output;

    // A lane works: its exchange shows in the traffic list, its socket in the caption.
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(server.LanePort()) && lane.LogIn()) << lane.Error();
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest("H1", CTestLane::BalanceRequestText())));
    EXPECT_NE(lane.Socket().NextFrame(5000).find("Queued:"), std::string::npos);
    EXPECT_TRUE(lane.NextFrame(10000).valid);
    std::string view;
    EXPECT_TRUE(WaitFor([&] {
        view = server.Ask({"APP VIEW"}).output;
        return view.find('\n') != std::string::npos;
    })) << view;
    const std::size_t newline = view.find('\n');
    EXPECT_NE(view.substr(0, newline).find("] Auth Response Received from Rezar."), std::string::npos) << view;
    EXPECT_NE(view.substr(newline + 1).find("] Sending Auth Request to Rezar."), std::string::npos) << view;
    EXPECT_EQ(view[0], '[');
    EXPECT_TRUE(WaitFor([&] { return server.Ask({"APP CAPTION"}).output.find("#Sockets-> 1     ") != std::string::npos; }));

    // An unknown verb gets an empty answer; an oversize request no answer at all.
    EXPECT_EQ(server.Ask({"APP VERSION"}).exitCode, 0);
    EXPECT_EQ(server.Ask({"APP VERSION"}).output, "");
    EXPECT_EQ(server.Ask({"--size", "5000"}).exitCode, 4);
    EXPECT_EQ(server.Ask({"APP NAME"}).output, "Corvanta 5.00 for Rezar");

    ASSERT_TRUE(server.Program().Signal(SIGTERM));
    EXPECT_EQ(server.Program().WaitForExit(), 0);
    EXPECT_EQ(server.Program().LogCount("Server Shutdown . . ."), 1);
}

TEST_F(ProgramContract, AnotherAccountGetsNoAnswer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    CProgramUnderTest server;
    ASSERT_TRUE(server.Write(m_Host.Port()));
    ASSERT_TRUE(server.Launch({"/started_as_service", "/device_id=[AB12]"}));
    ASSERT_TRUE(server.WaitStarted()) << server.Program().Errors();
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
    ASSERT_TRUE(WaitFor([&] { return server.LanePort() != 0; })) << server.Program().Errors();
    ASSERT_TRUE(server.Program().Signal(SIGINT));
    EXPECT_EQ(server.Program().WaitForExit(), 0);
    const std::string errors = server.Program().Errors();
    // Only the server's own lines: the first is its first step, none is Qt's.
    EXPECT_EQ(errors.rfind("Retrieving Parameters ...\n", 0), 0u) << errors;
    EXPECT_EQ(errors.find("propagateSizeHints"), std::string::npos) << errors;
    std::size_t at = 0;
    for (const char* line : {"Starting the Server Transaction Reversal Thread ...\n", "Starting the Main Worker Thread ...\n",
                             "Initializing Client TCP/IP Interface....\n", "lanes are served on port ",
                             "Stopping New Client Connections ...\n", "Shutting down Clients...\n"}) {
        at = errors.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << errors;
    }
}

// The second instance as the application object meets it, with the operator's click.
struct CNoticePort : CHeadlessMessageBoxPort {
    explicit CNoticePort(platform::MessageLoop& l) : loop(l) {}
    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
    {
        struct CWindow : CHeadlessMessageBoxWindow {
            CWindow(CTimedMessageBox& b, CNoticePort& p) : CHeadlessMessageBoxWindow(b), port(p) {}
            void ShowControl(int id, bool show) override
            {
                CHeadlessMessageBoxWindow::ShowControl(id, show);
                if (id == kBoxNoButton && show) {
                    port.notices.push_back(GetControlText(kBoxMessageControl));
                    port.loop.Post([this] { Release(kBoxNoButton); });
                }
            }
            CNoticePort& port;
        };
        return std::make_unique<CWindow>(box, *this);
    }
    platform::MessageLoop& loop;
    std::vector<std::string> notices;
};

class CNoWindow : public CAppWindowPort {
public:
    bool CreateMainWindow() override { return ++made, true; }
    void ShowMainWindow() override {}
    void ShowAboutDialog() override {}
    int made = 0;
};

TEST_F(ProgramContract, SecondInstanceOfEitherKindIsRefused)
{
    CTempFolder machine{"kvtmachine"};
    const std::string service = " The other instance is running as a Service.";
    struct Case {
        bool firstService;
        bool secondService;
        std::string notice;   // what an interactive second instance is told
    };
    const std::vector<Case> cases = {
        {false, false, kOneInstanceNotice},
        {true, false, std::string(kOneInstanceNotice) + service},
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
            // A service is refused silently and writes nothing into any log.
            CProgramUnderTest second(machine.Path());
            ASSERT_TRUE(second.Write(m_Host.Port()));
            ASSERT_TRUE(second.Launch({"/started_as_service"}));
            EXPECT_EQ(second.Program().WaitForExit(), 1);
            EXPECT_EQ(second.Program().Errors().find("Only one instance"), std::string::npos);
            EXPECT_FALSE(fs::exists(fs::path(second.Work()) / "QUORVEL_LOGS"));
        } else {
            // An interactive one is told why by a notice the operator clicks away.
            CScopedEnvironment locks{"KVT_RUNTIME_DIR", machine.Path().c_str()};
            platform::HeadlessMessageLoop loop;
            platform::MessageLoop::SetCurrent(&loop);
            CNoticePort port{loop};
            SetTimedMessageBoxPort(&port);
            CServerApp app;
            CNoWindow window;
            EXPECT_FALSE(app.InitInstance("", window));
            EXPECT_FALSE(app.HoldsInstance());
            EXPECT_EQ(window.made, 0);
            EXPECT_EQ(port.notices, std::vector<std::string>{c.notice});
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

TEST_F(ProgramContract, InteractiveStartWithoutADisplaySaysSoAndFails)
{
    CTempFolder work{"kvtnodisplay"};
    const std::string out = work.Path() + "/err.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KVT_CORVANTA_PATH "' 2>'" +
                                out + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string errors;
    platform::ReadWholeFile(out, errors);
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
}

} // namespace
