#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include "server/common/CTimedMessageBox.h"
#include "shell/ProcessObjects.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/CLoadParametersWizard.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/FileBytes.h"

namespace {

// What the operator is shown, letter for letter.
const std::string kParametersLoaded =
    "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the Setup Screen.";
const std::string kParameterLoadFailed = "Parameter Load Failed - ";
const std::string kTryAgain = "\r\n\r\n  Try Again?";
const std::string kRetrievingParameters = "Attempting to Retrieve Parameters from OLMS...";

// Answers the questions from a script and notes, in order, what the operator saw.
class ScriptedUi : public CLoadParametersWizard::CUi {
public:
    void BeginWaitCursor() override { events.push_back("wait"); }
    void EndWaitCursor() override { events.push_back("end wait"); }
    void ShowNewParameters() override
    {
        events.push_back("show " + g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamDestinationHost));
        // The file is read at the moment of the show. Its content after the run could not tell
        // whether it was emptied before or after this step.
        lanesFileAtShow = ReadFileBytes(lanesPath);
    }
    void Notify(const std::string& text) override { events.push_back("notify " + text); }
    bool AskYesNo(const std::string& text) override
    {
        events.push_back("ask " + text);
        // With the script used up the answer is no, so a test that scripts too few answers ends
        // the retries instead of looping. With {true, false} the first question gets a retry and
        // the second ends the run.
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        // The hook runs after the question is noted and before the answer goes back, so whatever
        // it changes in the service is in place when the retry begins.
        if (onAsk)
            onAsk();
        return yes;
    }

    std::vector<bool> answers;
    std::function<void()> onAsk;
    std::vector<std::string> events;
    std::string lanesPath;
    std::string lanesFileAtShow;
};

class LoadParametersWizard : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Setup.Ready());
        ASSERT_FALSE(m_Folder.Path().empty());
        ASSERT_TRUE(m_Olms.Start());
        CTestOlmsSetup::PointAt("localhost", "localhost", m_Olms.Port());
        SetTimedMessageBoxPort(&m_BoxPort);
        m_Ui.lanesPath = LanesPath();
        // The literal is split after the separator because a hex escape takes every hex digit that
        // follows: in one piece, the F of Front would become part of the character.
        WriteFileBytes(LanesPath(), "101\x1c" "Front\r\n");
        g_ServerContext.m_Cancel.Reset();
    }
    void TearDown() override
    {
        SetTimedMessageBoxPort(nullptr);
        g_ServerContext.m_Cancel.Reset();
        m_Olms.Stop();
    }
    std::string LanesPath() const { return m_Folder.Path() + "/LanesInfo.dat"; }
    std::string StoredHost() const
    {
        return g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamDestinationHost);
    }
    // The wizard and its lanes file object are new on each call. What carries over between two
    // runs in one test is the stored set, the file on disk and the events in m_Ui.
    bool Run() { return CLoadParametersWizard(m_Ui, CLanesFile(LanesPath())).Run(); }

    CTestOlmsSetup m_Setup;
    CTempFolder m_Folder{"kvt-wizard"};
    CTestOlms m_Olms;
    CHeadlessMessageBoxPort m_BoxPort;
    ScriptedUi m_Ui;
};

TEST_F(LoadParametersWizard, SuccessShowsTheNewSetAndEmptiesTheLanesFile)
{
    m_Olms.SetItems(CTestOlms::GoodItems("new.rezar.test", 41000));
    EXPECT_TRUE(Run());
    EXPECT_EQ(StoredHost(), "new.rezar.test");
    // The dialog shows the new set before the success box; the lanes file is emptied
    // after it has been read for the new set, before the operator is told.
    const std::vector<std::string> expected = {"wait", "show new.rezar.test",
                                               std::string("notify ") + kParametersLoaded, "end wait"};
    EXPECT_EQ(m_Ui.events, expected);
    EXPECT_EQ(m_Ui.lanesFileAtShow, "101\x1c" "Front\r\n");
    EXPECT_EQ(ReadFileBytes(LanesPath()), "");
}

TEST_F(LoadParametersWizard, RefusedDownloadKeepsTheOldSetAndAsksAgain)
{
    const std::string before = StoredHost();
    m_Olms.SetItems(CTestOlms::GoodItems("refused.rezar.test", 41000));
    m_Olms.SetAnswer(CTestOlms::Answer::Wrong);
    // One retry and then a refusal make two attempts, hence two questions and two exchanges below,
    // all inside a single pair of wait cursor events.
    m_Ui.answers = {true, false};
    EXPECT_FALSE(Run());
    EXPECT_EQ(StoredHost(), before);
    EXPECT_EQ(ReadFileBytes(LanesPath()), "101\x1c" "Front\r\n");
    const std::string question =
        std::string("ask ") + kParameterLoadFailed + "Parms: Challenge Verification Failed!" + kTryAgain;
    const std::vector<std::string> expected = {"wait", question, question, "end wait"};
    EXPECT_EQ(m_Ui.events, expected);
    EXPECT_EQ(m_Olms.Exchanges().size(), 2u);
}

TEST_F(LoadParametersWizard, RetryAfterAFailureCanSucceed)
{
    m_Olms.SetAnswer(CTestOlms::Answer::Wrong);
    m_Olms.SetItems(CTestOlms::GoodItems("second.rezar.test", 41000));
    m_Ui.answers = {true};
    m_Ui.onAsk = [this] { m_Olms.SetAnswer(CTestOlms::Answer::Correct); };
    EXPECT_TRUE(Run());
    EXPECT_EQ(StoredHost(), "second.rezar.test");
    // The five events are wait, ask, show, notify and end wait, so the show stands at index 2. The
    // size is asserted first because the next line indexes the list.
    ASSERT_EQ(m_Ui.events.size(), 5u);
    EXPECT_EQ(m_Ui.events[2], "show second.rezar.test");
}

TEST_F(LoadParametersWizard, DownloadNeverTouchesTheProcessShutdownEvent)
{
    // With the interfaces stopped the shutdown event is set; the download runs on a
    // cancel event of its own, and no other waiter ever sees the process's flip.
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set);
        if (set)
            g_ServerContext.m_Cancel.Set();
        else
            g_ServerContext.m_Cancel.Reset();
        // The watcher samples the event for as long as Run() lasts. It is joined before flipped is
        // read, and before the locals it refers to go out of scope at the end of the iteration.
        std::atomic<bool> running{true};
        std::atomic<bool> flipped{false};
        std::thread watcher([&] {
            while (running) {
                if (g_ServerContext.m_Cancel.IsSet() != set)
                    flipped = true;
                std::this_thread::yield();
            }
        });
        EXPECT_TRUE(Run());
        running = false;
        watcher.join();
        EXPECT_FALSE(flipped);
        EXPECT_EQ(g_ServerContext.m_Cancel.IsSet(), set);
    }
}

TEST_F(LoadParametersWizard, QuitEndsTheDownloadThroughItsOwnCancelEvent)
{
    // A service that never answers: only the cancel can end the wait before its
    // 20 s budget.
    m_Olms.SetSilent(true);
    platform::HeadlessMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    std::thread quitter([&] {
        // The quit waits until the service has its connection, so it strikes a download that is
        // under way and not one that has yet to begin.
        m_Olms.Host().WaitForConnections(1, 5000);
        loop.Quit(0);
    });
    const uint64_t start = platform::TickCount();
    EXPECT_FALSE(Run());
    const uint64_t took = platform::TickCount() - start;
    // The thread posts its quit to the local loop, so it has to end before that loop is detached
    // and destroyed.
    quitter.join();
    platform::MessageLoop::SetCurrent(nullptr);
    // Half of the 20 s budget: a run that ended by its own timeout would take twice this bound and
    // fail here.
    EXPECT_LT(took, 10000u);
    EXPECT_FALSE(g_ServerContext.m_Cancel.IsSet());
    // Nothing was asked after the quit.
    EXPECT_EQ(m_Ui.events, (std::vector<std::string>{"wait", "end wait"}));
}

TEST_F(LoadParametersWizard, ProgressBoxTellsWhatIsUnderWay)
{
    class Recording : public CHeadlessMessageBoxWindow {
    public:
        Recording(CTimedMessageBox& box, std::vector<std::string>& texts) : CHeadlessMessageBoxWindow(box), m_Texts(texts) {}
        void SetControlText(int id, const std::string& text) override
        {
            CHeadlessMessageBoxWindow::SetControlText(id, text);
            if (id == kBoxMessageControl)
                m_Texts.push_back(text);
        }
        void Destroy() override
        {
            // The end of the window goes into the same list as its texts, which shows when it
            // happened relative to them.
            m_Texts.push_back("destroyed");
            CHeadlessMessageBoxWindow::Destroy();
        }

    private:
        std::vector<std::string>& m_Texts;
    };
    class Port : public CTimedMessageBoxPort {
    public:
        std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
        {
            return std::make_unique<Recording>(box, texts);
        }
        CBoxOwnerWindow* MainWindow() override { return nullptr; }
        std::vector<std::string> texts;
    } port;
    SetTimedMessageBoxPort(&port);
    m_Olms.SetAnswer(CTestOlms::Answer::Wrong);
    m_Ui.answers = {true, false};
    Run();
    // Both attempts set the text, but the window is destroyed once, after the second, so one box
    // stays up through the question between them.
    const std::vector<std::string> expected = {kRetrievingParameters, kRetrievingParameters, "destroyed"};
    EXPECT_EQ(port.texts, expected);
}

} // namespace
