// The built program's window on a real desktop: a private Xvfb with openbox, the
// operator played with wmctrl and xdotool, lanes served by a bookkeeping Rezar host.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/common/CTestSettings.h"
#include "server/config/CParamSettings.h"
#include "tests/support/CLedgerHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestDesktop.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"

namespace {

const std::string kFS = "\x1C";
const char* const kCard = "6000111122223333";
// The lanes' grace period at the shutdown, and what the whole stop may take with it.
constexpr int kGraceMs = 200;
constexpr int kShutdownMs = 10000;

std::string SaleText(int invoice)
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=" + std::to_string(invoice) + kFS +
           "RefNo=" + std::to_string(200 + invoice) + kFS + "AcctNo=" + kCard + kFS + "ExpDate=1229" + kFS +
           "Purchase=10.00";
}

// The TCP port the process listens on: its sockets' inodes met in the kernel's table
// of listening sockets.
unsigned short ListeningPort(pid_t pid)
{
    std::set<std::string> inodes;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fdFolder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            char target[128] = {};
            const std::string link = fdFolder + "/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(dir);
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::stringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode) != 0)
                return static_cast<unsigned short>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return 0;
}

class DesktopWindow : public testing::Test {
protected:
    void SetUp() override
    {
        if (!CTestDesktop::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it): no desktop for the window";
        ASSERT_TRUE(m_Desktop.Start()) << m_Desktop.Error();
        CTestDeployment::ApplyDevelopmentKeys();
        m_Host.SetBalance(kCard, 100000);
        ASSERT_TRUE(m_Host.Start());
        ASSERT_TRUE(CTestDeployment::Write(
            m_Work + "/config", m_Work + "/state",
            {{kParamDestinationHost, "localhost"}, {kParamDestinationPort, std::to_string(m_Host.Port())},
             {kParamVerifySslCertificate, "Y"}},
            {{"CA_FILE", CTestCertificates::Shared().CaFile()}}));
        m_Program.SetTestSettings({{kTestClientPort, "0"}, {kTestClientGraceMs, m_GraceMs}});
        m_Program.SetDisplay(m_Desktop.Display());
        ASSERT_TRUE(m_Program.Launch({}, m_Work + "/config", m_Work + "/state"));
        ASSERT_TRUE(m_Program.WaitForLog("Interfaces initialized successfully.")) << m_Program.Errors();
        ASSERT_TRUE(CTestDesktop::WaitFor([this] {
            const auto windows = m_Desktop.WindowsOf(m_Program.Pid());
            if (windows.size() == 1 && windows[0].title.find("Corvanta") != std::string::npos)
                m_Window = windows[0].id;
            return !m_Window.empty();
        })) << m_Desktop.Run("wmctrl -l -p");
        m_LanePort = ListeningPort(m_Program.Pid());
        ASSERT_NE(m_LanePort, 0);
    }

    // The window manager's close in its two usual forms: what the close box and a
    // taskbar's Close send, and the Alt+F4 key.
    void WindowManagerCloses()
    {
        m_Desktop.Run("wmctrl -i -c " + m_Window);
        m_Desktop.Run("wmctrl -i -a " + m_Window + " && xdotool key --clearmodifiers alt+F4");
    }
    // The main window is still there, the only window of the program, and no stop ran.
    void ExpectStillServing(std::size_t windows = 1)
    {
        // Time for a close that was taken to show its question or run its stop.
        ::usleep(700 * 1000);
        EXPECT_EQ(m_Desktop.WindowsOf(m_Program.Pid()).size(), windows) << m_Desktop.Run("wmctrl -l -p");
        EXPECT_TRUE(m_Desktop.Viewable(m_Window));
        EXPECT_TRUE(m_Program.Running());
        EXPECT_EQ(m_Program.LogCount("Interfaces Stopped."), 0);
    }
    std::unique_ptr<CTestLane> ConnectedLane()
    {
        auto lane = std::make_unique<CTestLane>();
        EXPECT_TRUE(lane->Connect(m_LanePort));
        EXPECT_TRUE(lane->LogIn()) << lane->Error();
        return lane;
    }
    // A Sale over the lane, answered approved by the host.
    void ExpectSaleApproved(CTestLane& lane, int invoice)
    {
        ASSERT_TRUE(lane.Send(lane.EncryptedRequest("H" + std::to_string(invoice), SaleText(invoice))));
        std::string answer;
        for (int frames = 0; frames < 5 && answer.empty(); ++frames) {
            const CLaneFrame frame = lane.NextFrame(10000);
            ASSERT_TRUE(frame.valid);
            if (frame.flag == '2')
                answer = lane.DecryptResponse(frame);
        }
        EXPECT_EQ(CTestLane::Element(answer, "KVTXReturnCode"), "000000") << answer;
    }
    // SIGTERM ends the program within the shutdown's time, the interfaces stopped.
    void ExpectStopSignalStops()
    {
        ASSERT_TRUE(m_Program.Signal(SIGTERM));
        EXPECT_EQ(m_Program.WaitForExit(kShutdownMs), 0) << m_Program.Errors();
        EXPECT_EQ(m_Program.LogCount("Interfaces Stopped."), 1);
        EXPECT_EQ(m_Program.LogCount("Server Shutdown . . ."), 1);
    }

    // The program's window other than the main window, once it is the only other one.
    std::string WaitForOtherWindow(const std::string& notThisOne = std::string())
    {
        std::string other;
        CTestDesktop::WaitFor([&] {
            const auto windows = m_Desktop.WindowsOf(m_Program.Pid());
            for (const auto& window : windows)
                if (window.id != m_Window && window.id != notThisOne && windows.size() == 2)
                    other = window.id;
            return !other.empty();
        });
        return other;
    }
    // The File menu opened by its keys; once it shows, the keys that choose from it.
    void FromFileMenu(const std::string& keys)
    {
        ASSERT_TRUE(m_Desktop.Activate(m_Window)) << m_Desktop.Run("xprop -root _NET_ACTIVE_WINDOW");
        const int shown = m_Desktop.ShownWindowCount(m_Program.Pid());
        m_Desktop.Run("xdotool key --clearmodifiers alt+f");
        ASSERT_TRUE(CTestDesktop::WaitFor([&] { return m_Desktop.ShownWindowCount(m_Program.Pid()) > shown; }));
        m_Desktop.Run("xdotool key " + keys);
    }
    // "E&xit" from the File menu.
    void ChooseExit() { FromFileMenu("x"); }
    // The operator clicks into the traffic list, away from any box over the window,
    // and the window manager has done what it does with such a click.
    void ClickMainWindow()
    {
        m_Desktop.Click(m_Window, 30, 120);
        ASSERT_TRUE(m_Desktop.SyncWindowManager());
    }
    // The box stands over the main window, owned by it, and stays in front of it when
    // the operator clicks the main window.
    void ExpectBoxInFrontThroughAClick(const std::string& box)
    {
        EXPECT_EQ(m_Desktop.TransientFor(box), m_Window);
        EXPECT_TRUE(CTestDesktop::WaitFor([&] { return m_Desktop.InFrontOf(box, m_Window); }))
            << m_Desktop.Run("xprop -root _NET_CLIENT_LIST_STACKING");
        ClickMainWindow();
        EXPECT_TRUE(m_Desktop.Viewable(box));
        EXPECT_TRUE(m_Desktop.InFrontOf(box, m_Window)) << m_Desktop.Run("xprop -root _NET_CLIENT_LIST_STACKING");
        // Another click, now that the window manager and the window have both had
        // their say about the first.
        ClickMainWindow();
        EXPECT_TRUE(m_Desktop.InFrontOf(box, m_Window)) << m_Desktop.Run("xprop -root _NET_CLIENT_LIST_STACKING");
    }

    // The lanes' grace at the shutdown, as a test setting ("" for the product's own).
    std::string m_GraceMs = std::to_string(kGraceMs);
    CTestDesktop m_Desktop;
    CTempFolder m_Temp{"kvtdesktop"};
    const std::string m_Work = m_Temp.Path();
    CLedgerHost m_Host{CTestCertificates::Shared().Valid(), "778899", "4321"};
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Work};
    std::string m_Window;
    unsigned short m_LanePort = 0;
};

TEST_F(DesktopWindow, CloseBoxIsRefusedIdleAndWithALaneAndTheStopSignalStillStops)
{
    // Idle, twice in a row.
    WindowManagerCloses();
    WindowManagerCloses();
    ExpectStillServing();

    // With a lane connected: no question, nothing stops, twice in a row.
    auto lane = ConnectedLane();
    WindowManagerCloses();
    ExpectStillServing();
    WindowManagerCloses();
    ExpectStillServing();
    ExpectSaleApproved(*lane, 1);
    ExpectStillServing();

    ExpectStopSignalStops();
}

TEST_F(DesktopWindow, ExitQuestionOutlivesTheCloseBoxAndTheStopSignalAnswersIt)
{
    auto lane = ConnectedLane();
    // "E&xit" from the File menu, by its keys: the question comes up over the window.
    ChooseExit();
    ASSERT_TRUE(CTestDesktop::WaitFor([this] { return m_Desktop.WindowsOf(m_Program.Pid()).size() == 2; }))
        << m_Desktop.Run("wmctrl -l -p");
    // A close of the main window while the question is open changes nothing.
    WindowManagerCloses();
    WindowManagerCloses();
    ExpectStillServing(2);

    // The stop signal answers the open question and the shutdown runs.
    ExpectStopSignalStops();
}

// The boxes the operator must answer or wait for stay in front of the main window he
// clicks, and a question still takes its answer from a click on its button.
TEST_F(DesktopWindow, ExitQuestionStaysInFrontOfTheClickedWindowAndTakesItsAnswer)
{
    auto lane = ConnectedLane();
    ChooseExit();
    const std::string question = WaitForOtherWindow();
    ASSERT_FALSE(question.empty()) << m_Desktop.Run("wmctrl -l -p");
    ExpectBoxInFrontThroughAClick(question);

    // "No", the right-hand button of the box's bottom row.
    const auto [width, height] = m_Desktop.Size(question);
    ASSERT_GT(width, 40);
    m_Desktop.Click(question, width - 20, height - 14);
    EXPECT_TRUE(CTestDesktop::WaitFor([this] { return m_Desktop.WindowsOf(m_Program.Pid()).size() == 1; }))
        << m_Desktop.Run("wmctrl -l -p");
    ExpectStillServing();
    ExpectSaleApproved(*lane, 1);
    ExpectStopSignalStops();
}

class DesktopWindowFullGrace : public DesktopWindow {
protected:
    // The whole grace period of the lanes at the shutdown, so that its progress box
    // stands for seconds.
    DesktopWindowFullGrace() { m_GraceMs.clear(); }
};

TEST_F(DesktopWindowFullGrace, StopProgressBoxStaysInFrontOfTheClickedWindow)
{
    auto lane = ConnectedLane();
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    const std::string progress = WaitForOtherWindow();
    ASSERT_FALSE(progress.empty()) << m_Desktop.Run("wmctrl -l -p");
    ExpectBoxInFrontThroughAClick(progress);
    // The box was still standing for the clicks: the stop had not ended under them.
    EXPECT_EQ(m_Program.LogCount("Interfaces Stopped."), 0);
    EXPECT_EQ(m_Program.WaitForExit(kShutdownMs + 5000), 0) << m_Program.Errors();
    EXPECT_EQ(m_Program.LogCount("Interfaces Stopped."), 1);
}

// The modal Setup dialog is never minimised on its own: the window manager's minimise
// either takes the main window along or is undone, and either way the operator finds
// the dialog in front of the window and can close it.
TEST_F(DesktopWindow, SetupDialogIsNeverMinimisedAwayFromTheMainWindow)
{
    // "&Setup Information" of the Setup menu, the File menu's right-hand neighbour.
    FromFileMenu("Right s");
    const std::string setup = WaitForOtherWindow();
    ASSERT_FALSE(setup.empty()) << m_Desktop.Run("wmctrl -l -p");
    EXPECT_EQ(m_Desktop.TransientFor(setup), m_Window);
    ASSERT_TRUE(CTestDesktop::WaitFor([&] { return m_Desktop.Viewable(setup); }));

    m_Desktop.Run("xdotool windowminimize " + setup);
    ASSERT_TRUE(m_Desktop.SyncWindowManager());
    const auto dialogShown = [&] { return m_Desktop.Viewable(setup) && !m_Desktop.Minimised(setup); };
    ASSERT_TRUE(CTestDesktop::WaitFor([&] { return dialogShown() || m_Desktop.Minimised(m_Window); }));
    if (!dialogShown()) {
        // Gone together: the main window brings the dialog back with it.
        m_Desktop.Run("wmctrl -i -a " + m_Window);
        EXPECT_TRUE(CTestDesktop::WaitFor(dialogShown));
    }
    EXPECT_TRUE(m_Desktop.Viewable(m_Window));
    EXPECT_FALSE(m_Desktop.Minimised(m_Window));
    EXPECT_TRUE(m_Desktop.InFrontOf(setup, m_Window)) << m_Desktop.Run("xprop -root _NET_CLIENT_LIST_STACKING");

    // Still the operator's to close; closed without OK, nothing restarts.
    m_Desktop.Run("wmctrl -i -a " + setup + " && xdotool key --clearmodifiers Escape");
    EXPECT_TRUE(CTestDesktop::WaitFor([this] { return m_Desktop.WindowsOf(m_Program.Pid()).size() == 1; }))
        << m_Desktop.Run("wmctrl -l -p");
    ExpectStillServing();
    ExpectStopSignalStops();
}

// The Load New Parameters progress box on a real window manager: the dialogs'
// picture maker checks that the screen shows the box in front of the modal Setup
// dialog before it takes that picture, and fails otherwise.
TEST(DesktopDialogs, LoadNewParametersBoxStandsInFrontOfTheSetupDialog)
{
    if (!CTestDesktop::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it): no desktop for the dialogs";
    CTestDesktop desktop;
    ASSERT_TRUE(desktop.Start()) << desktop.Error();
    CTempFolder pictures("kvtpictures");
    int status = -1;
    const std::string said = desktop.Run(
        std::string("QT_QPA_PLATFORM=xcb ") + KVT_DIALOG_SCREENS_PATH + " " + pictures.Path() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("written"), std::string::npos) << said;
}

} // namespace
