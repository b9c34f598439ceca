/*
 * Drives the view's start-up, close and restart of the interfaces without a real window, sending
 * it the same window messages the program uses. Message boxes go to a recording port that keeps
 * each text and releases scripted buttons, and a fake window collects captions and close requests.
 * Everything posted runs on one headless loop, which moves only while a test or a waiting box
 * pumps it. The tests compare the recorded texts with the expected step lists and then check the
 * log, the client server and the caption timer. Run mode, stored parameters and the cancel event
 * belong to the process, so the fixture applies its setting before each test and restores it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/ProcessObjects.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/host/CRezarExchange.h"
#include "server/queue/CTransactionTable.h"
#include "shell/CKVTView.h"
#include "shell/HandleSupervisorRequest.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestHostSetup.h"
#include "tests/support/CTestInterfaceSetting.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/CTestServerEnvironment.h"

namespace {

// The full list, in the order the steps run. Tests with g_ParametersRetrieved set do not expect
// the first text, and the second is expected only where the start-up makes its test connection.
const std::vector<std::string> kStartTexts = {
    "Retrieving Parameters ...",
    "Attempting to Connect to REZAR/RIVUDODIV ...",
    "Starting the Server Transaction Reversal Thread ...",
    "Starting the Main Worker Thread ...",
    "Initializing Client TCP/IP Interface....",
};
// Every shutdown shows these four, whether a close asked for it or a failed start-up led to it.
// The order matters, since tests splice notices in by position.
const std::vector<std::string> kStopTexts = {
    "Stopping New Client Connections ...",
    "Shutting down the Server Transaction Reversal Thread ...",
    "Shutting down REZAR Interface ...",
    "Shutting down Clients...",
};
const std::string kCloseQuestion = "There are Client connections in Process.\rAre you SURE you want to do this?";

// The first list is taken by value, so it can be extended and handed back while the shared
// constants stay as they are.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Box windows that write down what the operator would read and answer each notice
// or question with the next scripted click.
class CRecordingBoxPort : public CHeadlessMessageBoxPort {
public:
    explicit CRecordingBoxPort(platform::MessageLoop& loop) : m_Loop(loop) {}

    class CWindow : public CHeadlessMessageBoxWindow {
    public:
        CWindow(CTimedMessageBox& box, CRecordingBoxPort& port) : CHeadlessMessageBoxWindow(box), m_Port(port) {}
        void SetControlText(int id, const std::string& text) override
        {
            // The base class stores the text first, so that ShowControl can read it back as the
            // question when the box starts to wait.
            CHeadlessMessageBoxWindow::SetControlText(id, text);
            if (id == kBoxMessageControl)
                m_Port.texts.push_back(text);
        }
        void ShowControl(int id, bool show) override
        {
            CHeadlessMessageBoxWindow::ShowControl(id, show);
            // Button 7 is shown when a notice or a question starts waiting.
            if (id != kBoxNoButton || !show)
                return;
            const std::string asked = GetControlText(kBoxMessageControl);
            m_Port.asked.push_back(asked);
            m_Port.defaults.push_back(DefaultButton());
            // With no click scripted, the box is released with the No button, so an unexpected
            // question is recorded and answered instead of holding the test up.
            const int click = m_Port.clicks.empty() ? kBoxNoButton : m_Port.clicks.front();
            if (!m_Port.clicks.empty())
                m_Port.clicks.erase(m_Port.clicks.begin());
            // The click is posted and not released on the spot: this call comes from within the
            // box's own preparation, and the release should arrive once the box is pumping the
            // loop.
            m_Port.m_Loop.Post([this, click] { Release(click); });
        }

    private:
        CRecordingBoxPort& m_Port;
    };

    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
    {
        return std::make_unique<CWindow>(box, *this);
    }

    std::vector<std::string> texts;    // every message text set, in order
    std::vector<std::string> asked;    // the notices and questions that waited
    std::vector<int> defaults;         // their default buttons
    std::vector<int> clicks;           // the buttons to release, in order

private:
    platform::MessageLoop& m_Loop;
};

// The window around the view: the captions it was given and the closes asked of it.
class CFakeViewWindow : public CKVTViewPort {
public:
    explicit CFakeViewWindow(platform::MessageLoop& loop) : m_Loop(loop) {}
    void SetMainCaption(const std::string& caption) override { captions.push_back(caption); }
    void RowsChanged() override { ++rowsChanged; }
    // Counts nesting: each wait adds one and each end takes one away, so 0 after a start-up means
    // that every wait cursor was ended.
    void SetWaitCursor(bool wait) override { waitCursor += wait ? 1 : -1; }
    void CloseMainWindow() override
    {
        ++closesAsked;
        // Posting lets the caller finish first. The stop then runs from the loop as a message of
        // its own, not nested inside the view's code that asked for the close.
        m_Loop.Post([this] { closeResult = view->WindowProc(WM_APP_STOP_INTERFACES); });
    }

    CKVTView* view = nullptr;
    std::vector<std::string> captions;
    int rowsChanged = 0;
    int waitCursor = 0;
    int closesAsked = 0;
    // Starts at -1, a value neither outcome gives: 0 means the interfaces were stopped and 1 that
    // the close was refused, so a test can wait for it to change.
    int closeResult = -1;

private:
    platform::MessageLoop& m_Loop;
};

// A view whose steps that need the machine's resources fail as a test says.
class CShortOfResourcesView : public CKVTView {
public:
    using CKVTView::CKVTView;
    bool reversalWorkerFails = false;
    bool serverAllocationThrows = false;
    bool acceptThreadLingers = false;

protected:
    std::unique_ptr<CClientTcpServer> CreateClientServer() override
    {
        // Thrown in place of the creation, so the view meets the failure with its worker threads
        // already started and has to stop them again.
        if (serverAllocationThrows)
            throw std::bad_alloc();
        return CKVTView::CreateClientServer();
    }
    // The flag is tested first, so in the failing case the real worker is never started and leaves
    // no thread behind.
    bool StartReversalWorker() override { return !reversalWorkerFails && CKVTView::StartReversalWorker(); }
    int StopAcceptingClients() override
    {
        // The accept thread is really stopped before the result is replaced. Only the report of
        // failure is made up, so the rest of the shutdown works on a server that has ended.
        const int result = CKVTView::StopAcceptingClients();
        return acceptThreadLingers ? 1 : result;
    }
};

class InterfaceController : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_Setting.Apply(&error)) << error;
        // The start-up goes through its parameter step while this is false. It is cleared for each
        // test because the flag outlives the fixture; tests that are not about that step set it to
        // true before Start().
        g_ParametersRetrieved = false;
        g_ServerContext.m_Transactions.Clear();
        platform::MessageLoop::SetCurrent(&m_Loop);
        SetTimedMessageBoxPort(&m_Boxes);
        m_Window.view = m_View.get();
        // The window stands; each test runs the start-up itself.
        SetViewWindow(m_View.get());
    }
    void TearDown() override
    {
        // The view goes first, while the loop and the box port it may still use are in place.
        m_View.reset();
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
        m_Setting.Restore();
    }

    static int ClosedPort() { return CTestProgram::ClosedLoopbackPort(); }
    // Runs what is posted to the window thread for a while.
    void Pump(int ms) { m_Loop.PumpUntil(nullptr, 0, ms); }
    // The condition is tested before each slice of 20 ms and once more at the end, so one that
    // already holds returns at once and one met in the last slice still counts.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
        while (!done() && platform::TickCount() < deadline)
            Pump(20);
        return done();
    }
    // The message is handled within this call, boxes and their waits included, so the texts can be
    // compared as soon as it returns.
    void Start() { m_View->WindowProc(WM_APP_START_INTERFACES); }
    CShortOfResourcesView& UseShortOfResourcesView()
    {
        // To be called before Start(), since it replaces the view. The new view is built before
        // the assignment destroys the old one, and both pointers to the view are then moved over
        // so that none is left to the destroyed object. The returned reference is valid for as
        // long as m_View keeps this view.
        auto view = std::make_unique<CShortOfResourcesView>(m_Window, m_Loop);
        CShortOfResourcesView& short_ = *view;
        m_View = std::move(view);
        m_Window.view = m_View.get();
        SetViewWindow(m_View.get());
        return short_;
    }
    unsigned short LanePort() const
    {
        // Returns 0 when no server stands, as before the start-up or after a stop.
        return m_View->ClientServer() != nullptr ? m_View->ClientServer()->ListeningPort() : 0;
    }
    // The log since the test began.
    std::string Log() const { return CTestServerEnvironment::LogText().substr(m_LogStart); }
    // The same once it holds the line (the log is written on a thread of its own).
    std::string LogWith(const std::string& line) const
    {
        // Waits up to 5 s and then returns the log as it is, so a missing line shows up in the
        // caller's check, which prints what was there. The bracket before the line and the line
        // end after it make the match cover a whole message and not a part of a longer one.
        const uint64_t deadline = platform::TickCount() + 5000;
        std::string log = Log();
        while (log.find("]" + line + "\r\n") == std::string::npos && platform::TickCount() < deadline) {
            platform::SleepMs(10);
            log = Log();
        }
        return log;
    }

    CTestInterfaceSetting m_Setting;
    // The loop stands before the boxes, the window and the view because each of them takes a
    // reference to it. Members are built in this order and destroyed in reverse, so the loop
    // outlives them.
    platform::HeadlessMessageLoop m_Loop;
    CRecordingBoxPort m_Boxes{m_Loop};
    CFakeViewWindow m_Window{m_Loop};
    std::unique_ptr<CKVTView> m_View = std::make_unique<CKVTView>(m_Window, m_Loop);
    // Taken while the fixture is built, before SetUp, so entries written by earlier tests are cut
    // off and those of this test's own set-up are kept.
    const std::size_t m_LogStart = CTestServerEnvironment::LogText().size();
};

void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines)
{
    // Each search starts from the previous match, so other entries may stand between the expected
    // lines but none of the expected ones may come earlier than its predecessor.
    std::size_t at = 0;
    for (const auto& line : lines) {
        const std::size_t found = log.find("]" + line + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }
}

TEST_F(InterfaceController, StartUpShowsEachStepInOrderAndTheCloseStopsEverything)
{
    Start();
    EXPECT_EQ(m_Boxes.texts, kStartTexts);
    EXPECT_TRUE(m_Boxes.asked.empty());
    ASSERT_NE(m_View->ClientServer(), nullptr);
    EXPECT_TRUE(m_View->CaptionTimerRunning());
    EXPECT_EQ(m_Window.waitCursor, 0);
    // The test connection reached the host.
    EXPECT_TRUE(m_Setting.Host().WaitForFinished(1, 5000));

    // OFFLINE first, then the running caption every half second.
    ASSERT_TRUE(PumpUntil([&] { return m_Window.captions.size() >= 3; }));
    EXPECT_EQ(m_Window.captions[0], "Corvanta (Rezar)      OFFLINE       OFFLINE");
    const std::string running = m_Window.captions[1];
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // prefix and leaves out the time of day that follows it.
    EXPECT_EQ(running.rfind("  Corvanta XML 5.0 (Rezar) #Requests-> 0    #Sockets-> 0     ", 0), 0u) << running;
    EXPECT_EQ(m_View->TrafficList().Caption(), m_Window.captions.back());

    // Cleared so that the comparison below sees the texts of the stop alone.
    m_Boxes.texts.clear();
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 0);
    EXPECT_EQ(m_Boxes.texts, kStopTexts);
    EXPECT_TRUE(m_Boxes.asked.empty());
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    EXPECT_FALSE(m_View->CaptionTimerRunning());
    EXPECT_TRUE(g_ServerContext.m_Cancel.IsSet());
    ExpectInOrder(LogWith("Interfaces Stopped."), {"TCP/IP Server (9100) initialized successfully.",
                                                  "Interfaces initialized successfully.", "Interfaces Stopped."});
}

TEST_F(InterfaceController, NoTestConnectionMeansNoConnectText)
{
    // With "Y" here and the parameters marked as retrieved, both the first and the second text
    // fall away, which is why the expected list starts at the third. The host must then have seen
    // no connection at all.
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", m_Setting.Host().Port(), "Y"));
    g_ParametersRetrieved = true;
    Start();
    EXPECT_EQ(m_Boxes.texts, std::vector<std::string>(kStartTexts.begin() + 2, kStartTexts.end()));
    EXPECT_EQ(m_Setting.Host().Connections(), 0);
    EXPECT_NE(m_View->ClientServer(), nullptr);
}

TEST_F(InterfaceController, SettingsCheckRefusalEndsTheStartUpOffline)
{
    CParamSettings defaults;
    // A set holding only defaults does not pass the settings check, so the start-up ends before
    // any worker or server is started.
    defaults.SetDefaults();
    ASSERT_TRUE(g_ProtectedStore.SetParams(defaults));
    Start();
    EXPECT_EQ(m_Boxes.texts, Join({"Retrieving Parameters ...",
                                   "Configuration not Set! - Use Setup | Merchant Parameters"}, {}));
    // The notice appears in both lists: texts holds everything that was shown, asked only what
    // waited for a button.
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{"Configuration not Set! - Use Setup | Merchant Parameters"});
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    EXPECT_FALSE(m_View->CaptionTimerRunning());
    // Longer than the half second between running captions, so a timer left on would have added a
    // second caption by now.
    Pump(700);
    EXPECT_EQ(m_Window.captions, std::vector<std::string>{kOfflineCaption});
    EXPECT_EQ(m_View->TrafficList().RowCount(), 0u);
    EXPECT_EQ(Log().find("Interfaces initialized successfully."), std::string::npos);
}

TEST_F(InterfaceController, FailedRezarStartAsksRetryAndNoRunsTheShutdown)
{
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", ClosedPort(), "N"));
    g_ParametersRetrieved = true;
    const std::string question = "Failed to Connect to Rezar!Socket Connect to Rezar Failed.\r\n   Retry?";

    // The operator retries once, then gives up.
    m_Boxes.clicks = {kBoxYesButton, kBoxNoButton};
    Start();
    EXPECT_EQ(m_Boxes.asked, (std::vector<std::string>{question, question}));
    EXPECT_EQ(m_Boxes.defaults, (std::vector<int>{kBoxYesButton, kBoxYesButton}));
    EXPECT_EQ(m_Boxes.texts, Join({"Attempting to Connect to REZAR/RIVUDODIV ...",
                                   "Starting the Server Transaction Reversal Thread ...",
                                   "Starting the Main Worker Thread ...", question, question},
                                  kStopTexts));
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    ExpectInOrder(LogWith("Interfaces Stopped."), {"Interfaces Stopped."});
    // LogWith has already waited for the last line of the shutdown, so a line absent from the log
    // here was not merely late.
    EXPECT_EQ(Log().find("Interfaces initialized successfully."), std::string::npos);
    // The operator read it in the question.
    EXPECT_EQ(Log().find("]Failed to Connect to Rezar!"), std::string::npos);
}

TEST_F(InterfaceController, UnderTheSupervisorAnUnreachableHostIsAlsoLogged)
{
    ASSERT_TRUE(g_RunMode.SetFromCommandLine("/device_id=[AB12]"));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", ClosedPort(), "N"));
    g_ParametersRetrieved = true;
    const std::string status = "Failed to Connect to Rezar!Socket Connect to Rezar Failed.";
    m_Boxes.clicks = {kBoxNoButton};
    // A single No is scripted, so there is one attempt and one question. Its text is the logged
    // status with the retry prompt added.
    Start();
    // The connect's own reason, not that of a handshake tried on no connection.
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{status + "\r\n   Retry?"});
    ExpectInOrder(LogWith("Interfaces Stopped."), {status, "Interfaces Stopped."});
}

TEST_F(InterfaceController, ServiceGivesUpAtTheFirstFailedRezarStart)
{
    ASSERT_TRUE(g_RunMode.SetFromCommandLine("/started_as_service"));
    ASSERT_TRUE(CTestHostSetup::PointAt("localhost", ClosedPort(), "N"));
    g_ParametersRetrieved = true;
    Start();
    // Nobody is there to answer a service, so the failed connect leads straight from the start
    // texts to the stop texts, with no question and no second attempt.
    EXPECT_TRUE(m_Boxes.asked.empty());
    // The progress box is shown in every mode.
    EXPECT_EQ(m_Boxes.texts, Join({"Attempting to Connect to REZAR/RIVUDODIV ...",
                                   "Starting the Server Transaction Reversal Thread ...",
                                   "Starting the Main Worker Thread ..."},
                                  kStopTexts));
    EXPECT_EQ(m_View->ClientServer(), nullptr);
}

TEST_F(InterfaceController, CloseWithALaneConnectedAsksAndNoKeepsServing)
{
    g_ParametersRetrieved = true;
    Start();
    ASSERT_NE(m_View->ClientServer(), nullptr);
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(LanePort()) && lane.LogIn()) << lane.Error();
    // The close asks its question only with a client connected, so the test first waits until the
    // server itself counts the lane.
    ASSERT_TRUE(PumpUntil([&] { return m_View->ClientServer()->ConnectionCount() == 1; }));

    m_Boxes.texts.clear();
    m_Boxes.clicks = {kBoxNoButton};
    // 1 tells the window that the close was refused and it has to stay open; 0, as after the Yes
    // further down, lets it go.
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 1);
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{kCloseQuestion});
    EXPECT_EQ(m_Boxes.defaults, std::vector<int>{kBoxYesButton});
    EXPECT_EQ(m_Boxes.texts, std::vector<std::string>{kCloseQuestion});
    // Still serving: a second lane gets in, and the caption goes on.
    ASSERT_NE(m_View->ClientServer(), nullptr);
    CTestLane second;
    EXPECT_TRUE(second.Connect(LanePort()) && second.LogIn()) << second.Error();
    EXPECT_TRUE(m_View->CaptionTimerRunning());
    EXPECT_EQ(Log().find("Interfaces Stopped."), std::string::npos);

    m_Boxes.clicks = {kBoxYesButton};
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 0);
    // The list was not cleared after the first close, so two entries mean that the second close
    // asked exactly once more.
    EXPECT_EQ(m_Boxes.asked.size(), 2u);
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    ExpectInOrder(LogWith("Interfaces Stopped."), {"Interfaces Stopped."});
}

TEST_F(InterfaceController, ServiceClosesWithALaneConnectedWithoutAsking)
{
    ASSERT_TRUE(g_RunMode.SetFromCommandLine("/started_as_service"));
    g_ParametersRetrieved = true;
    Start();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(LanePort()) && lane.LogIn()) << lane.Error();
    ASSERT_TRUE(PumpUntil([&] { return m_View->ClientServer()->ConnectionCount() == 1; }));
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 0);
    // The same connected lane that brings up the question for an operator is closed here without
    // one, because the process runs as a service.
    EXPECT_TRUE(m_Boxes.asked.empty());
    EXPECT_EQ(m_View->ClientServer(), nullptr);
}

TEST_F(InterfaceController, ReversalWorkerThatCannotStartEndsTheStartUpWithItsNotice)
{
    UseShortOfResourcesView().reversalWorkerFails = true;
    g_ParametersRetrieved = true;
    const std::string notice = "Failed to Server Transaction Reversal Thread!";
    Start();
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{notice});
    EXPECT_EQ(m_Boxes.texts, (std::vector<std::string>{"Attempting to Connect to REZAR/RIVUDODIV ...",
                                                       "Starting the Server Transaction Reversal Thread ...",
                                                       notice}));
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    EXPECT_FALSE(m_View->CaptionTimerRunning());
    // The connect text is shown before the worker starts, yet the host saw no connection: the
    // start-up gave up before it got as far as connecting.
    EXPECT_EQ(m_Setting.Host().Connections(), 0);
    ExpectInOrder(LogWith(notice), {notice});
}

TEST_F(InterfaceController, ClientServerThatCannotBeAllocatedStopsEverythingThenSaysSo)
{
    UseShortOfResourcesView().serverAllocationThrows = true;
    g_ParametersRetrieved = true;
    const std::string notice = "Failed to Allocate memory for TCP/IP Server!";
    Start();
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{notice});
    // By this step the workers are running, so the four stop texts come between the last start
    // text and the notice. The operator reads the notice only after everything has stopped, and
    // the log keeps the same order.
    EXPECT_EQ(m_Boxes.texts, Join(Join({"Attempting to Connect to REZAR/RIVUDODIV ...",
                                        "Starting the Server Transaction Reversal Thread ...",
                                        "Starting the Main Worker Thread ...", "Initializing Client TCP/IP Interface...."},
                                       kStopTexts),
                                  {notice}));
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    EXPECT_FALSE(m_View->CaptionTimerRunning());
    EXPECT_TRUE(g_ServerContext.m_Cancel.IsSet());
    const std::string log = LogWith(notice);
    ExpectInOrder(log, {"Interfaces Stopped.", notice});
    EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
}

TEST_F(InterfaceController, AcceptThreadThatDoesNotEndIsReportedAndTheShutdownGoesOn)
{
    UseShortOfResourcesView().acceptThreadLingers = true;
    g_ParametersRetrieved = true;
    Start();
    ASSERT_NE(m_View->ClientServer(), nullptr);
    m_Boxes.texts.clear();
    const std::string notice = "Error Stopping TCP/IP Accept thread!";
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 0);
    EXPECT_EQ(m_Boxes.asked, std::vector<std::string>{notice});
    std::vector<std::string> texts = kStopTexts;
    // Position 1 puts the notice right after the text about stopping new connections, the step
    // that failed. The other three steps still follow, and the close still returns 0.
    texts.insert(texts.begin() + 1, notice);
    EXPECT_EQ(m_Boxes.texts, texts);
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    ExpectInOrder(LogWith("Interfaces Stopped."), {notice, "Interfaces Stopped."});
}

TEST_F(InterfaceController, CloseDuringTheStartUpIsHeldUntilItHasEnded)
{
    // The view posts itself the start-up; a close arrives while it waits for its
    // parameter download.
    m_View->OnInitialUpdate();
    int heldResult = -1;
    m_Loop.Post([&] { heldResult = m_View->WindowProc(WM_APP_STOP_INTERFACES); });
    ASSERT_TRUE(PumpUntil([&] { return m_Window.closeResult != -1; }));
    // The early close is turned away with 1 but remembered: once the start-up has ended, the view
    // asks its window to close exactly once, and that close returns 0.
    EXPECT_EQ(heldResult, 1);
    EXPECT_EQ(m_Window.closesAsked, 1);
    // The start-up ran to its end before the close.
    EXPECT_EQ(m_Boxes.texts, Join(kStartTexts, kStopTexts));
    EXPECT_EQ(m_Window.closeResult, 0);
    EXPECT_EQ(m_View->ClientServer(), nullptr);
    ExpectInOrder(LogWith("Interfaces Stopped."), {"Interfaces initialized successfully.", "Interfaces Stopped."});
}

TEST_F(InterfaceController, WorkersTrafficLinesReachTheListNewestOnTop)
{
    PostViewMessage(WM_APP_AUTH_REQUEST_SENT);
    PostViewMessage(WM_APP_AUTH_RESPONSE_RECEIVED);
    ASSERT_TRUE(PumpUntil([&] { return m_View->TrafficList().RowCount() == 2; }));
    const auto rows = m_View->TrafficList().Rows();
    // The response was posted last and stands in row 0, with the request pushed down to row 1.
    // Each of the two lines also told the window that the rows had changed.
    EXPECT_NE(rows[0].find("] Auth Response Received from Rezar."), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("] Sending Auth Request to Rezar."), std::string::npos) << rows[1];
    EXPECT_EQ(m_Window.rowsChanged, 2);
    // A view that has gone takes no more posts.
    m_View.reset();
    PostViewMessage(WM_APP_AUTH_REQUEST_SENT);
    Pump(10);
}

TEST_F(InterfaceController, SupervisorPipeServesThroughARestartWithOneThread)
{
    ASSERT_TRUE(g_RunMode.SetFromCommandLine("/device_id=[AB12]"));
    g_ParametersRetrieved = true;
    Start();
    EXPECT_TRUE(m_View->PipeServiceRunning());
    // The restart stops and starts the interfaces while the pipe goes on running. Only the real
    // stop further down ends it.
    m_View->RestartInterfaces();
    EXPECT_TRUE(m_View->PipeServiceRunning());
    EXPECT_NE(m_View->ClientServer(), nullptr);
    EXPECT_EQ(m_View->WindowProc(WM_APP_STOP_INTERFACES), 0);
    EXPECT_FALSE(m_View->PipeServiceRunning());
}

// The main window hides to its tray only on "Y", and a change reaches it at the next
// asking, as a download's would.
TEST_F(InterfaceController, TrayParameterIsReadAtEachAsking)
{
    // The value goes on, off and on again within one view, so an answer remembered from the first
    // asking would fail at the second. The first element names the pair type, and the other two
    // are converted to it.
    for (const auto& [value, goesToTray] : {std::pair{"Y", true}, {"N", false}, {"Y", true}}) {
        ASSERT_TRUE(CTestHostSetup::SetParam(kParamTrayWhenMinimized, value));
        EXPECT_EQ(m_View->GoesToTray(), goesToTray) << value;
    }
}

TEST(InterfaceControllerCaption, RunningCaptionByteForByte)
{
    // The arguments are the request count, the socket count and the time, in that order. The
    // leading and inner spaces are part of the caption.
    EXPECT_EQ(CKVTView::RunningCaption(3, 12, "09:05:07"),
              "  Corvanta XML 5.0 (Rezar) #Requests-> 3    #Sockets-> 12     09:05:07");
    EXPECT_EQ(std::string(kOfflineCaption), "Corvanta (Rezar)      OFFLINE       OFFLINE");
}

} // namespace
