/*
 * Tests a message box that waits for a click or a time-out, without a real window system. A test
 * port hands the box headless windows that record their countdown line, and a headless message
 * loop dispatches clicks that the tests post beforehand. Run blocks inside that loop, so whatever
 * must be seen or done during the wait is posted as a task first. The loop, the port and the
 * length of a box second are shared by the whole process, so the fixture sets them up before each
 * test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "server/common/CTimedMessageBox.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CTempFolder.h"

namespace {

// What the operator would have seen of every window the port made.
struct WindowRecord {
    std::vector<std::string> lines;   // every text put into the countdown line
    bool visibleWhenWaiting = false;
};

class RecordingWindow : public CHeadlessMessageBoxWindow {
public:
    RecordingWindow(CTimedMessageBox& box, WindowRecord& record, bool failCreate)
        : CHeadlessMessageBoxWindow(box), m_Record(record), m_FailCreate(failCreate)
    {
    }
    // With failCreate set, the base Create is not even called, so the box sees a window that could
    // not be made.
    bool Create() override { return !m_FailCreate && CHeadlessMessageBoxWindow::Create(); }
    void SetControlText(int id, const std::string& text) override
    {
        if (id == kBoxLineControl)
            m_Record.lines.push_back(text);
        // Forwarded after recording, so the headless window still holds the current text for
        // GetControlText.
        CHeadlessMessageBoxWindow::SetControlText(id, text);
    }

private:
    WindowRecord& m_Record;
    bool m_FailCreate;
};

class FakeMainWindow : public CBoxOwnerWindow {
public:
    bool IsEnabled() const override { return enabled; }
    void Enable(bool e) override { enabled = e; }
    bool IsVisible() const override { return visible; }
    bool enabled = true;
    bool visible = true;
};

class TestPort : public CTimedMessageBoxPort {
public:
    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
    {
        // Each window writes into its own record. Appending to a deque leaves references to
        // existing elements valid, whereas a vector could move them while an older window is still
        // in use.
        records.emplace_back();
        auto window = std::make_unique<RecordingWindow>(box, records.back(), failCreate);
        last = window.get();
        return window;
    }
    CBoxOwnerWindow* MainWindow() override { return main; }

    std::deque<WindowRecord> records;   // windows keep references into it
    // Not owned: the box gets the window from NewWindow. It points at the newest window and is
    // usable only while that window's box keeps it.
    RecordingWindow* last = nullptr;
    CBoxOwnerWindow* main = nullptr;
    bool failCreate = false;
};

class TimedBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MessageLoop::SetCurrent(&m_Loop);
        SetTimedMessageBoxPort(&m_Port);
        // A box second of 5 ms keeps a five-second countdown short.
        CTimedMessageBox::SetSecondLength(5);
    }
    void TearDown() override
    {
        // Puts back the real second of 1000 ms and takes away the port and the loop, which are
        // members of this fixture and are about to be destroyed.
        CTimedMessageBox::SetSecondLength(1000);
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
    }
    // The operator's click, dispatched while the box waits.
    void ClickLater(int button)
    {
        // m_Port.last is read when the task runs, not when it is posted. A click can therefore be
        // queued before the box it is meant for exists.
        m_Loop.Post([this, button] { m_Port.last->Release(button); });
    }

    platform::HeadlessMessageLoop m_Loop;
    TestPort m_Port;
    FakeMainWindow m_Main;
};

const std::string kYesCountdown = "seconds until \"Yes\" is automatically selected";
const std::string kPleaseWait = "Please Wait . . .";

TEST_F(TimedBox, RunAnswersWithTheClickedButtonOrTheDefault)
{
    // The type is also the default answer: kIdOk makes a notice, kIdYes and kIdNo make a question
    // that falls back to that button. A time-out of 0 waits for a click without end, so those rows
    // need at least one that counts.
    struct Case {
        const char* name;
        int timeoutMs;
        int type;
        std::vector<int> clicks;   // released in this order while the box waits
        int answer;
    };
    const Case cases[] = {
        {"notice answered by its OK button", 0, kIdOk, {kBoxNoButton}, kIdOk},
        {"the hidden Yes button of a notice cannot be clicked", 0, kIdOk, {kBoxYesButton, kBoxNoButton}, kIdOk},
        {"question answered Yes", 0, kIdNo, {kBoxYesButton}, kIdYes},
        {"question answered No", 0, kIdYes, {kBoxNoButton}, kIdNo},
        {"only the first release counts", 0, kIdYes, {kBoxNoButton, kBoxYesButton}, kIdNo},
        {"a click before the countdown ends", 5000, kIdYes, {kBoxNoButton}, kIdNo},
        {"countdown runs out", 3000, kIdYes, {}, kIdYes},
        {"short time-out without a countdown", 1500, kIdNo, {}, kIdNo},
        {"time-out below a second", 300, kIdOk, {}, kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTimedMessageBox box;
        ASSERT_TRUE(CreateTimedMessageBox(box));
        // Queued before Run, which blocks; the loop hands the clicks out in this order once the
        // box waits. A click left over after the answer must not change it.
        for (int button : c.clicks)
            ClickLater(button);
        EXPECT_EQ(box.Run(c.timeoutMs, c.type), c.answer);
    }
}

TEST_F(TimedBox, ButtonsWhileWaitingAndTheProgressFormAfterwards)
{
    struct Case {
        int type;
        bool yesShown;
        std::string noLabel;
        int defaultButton;
    };
    const Case cases[] = {
        {kIdOk, false, "OK", kBoxNoButton},
        {kIdYes, true, "No", kBoxYesButton},
        {kIdNo, true, "No", kBoxNoButton},
    };
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    // One box in turn a notice and questions, as a sequence's progress box can be.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Shows that the posted checks really ran; without it, a Run that returned early would
        // skip them unnoticed.
        bool seen = false;
        m_Loop.Post([&] {
            CHeadlessMessageBoxWindow& w = *m_Port.last;
            EXPECT_EQ(w.IsControlShown(kBoxYesButton), c.yesShown);
            EXPECT_TRUE(w.IsControlShown(kBoxNoButton));
            EXPECT_EQ(w.GetControlText(kBoxNoButton), c.noLabel);
            EXPECT_EQ(w.DefaultButton(), c.defaultButton);
            // No countdown: the line is out of the way.
            EXPECT_FALSE(w.IsControlShown(kBoxLineControl));
            seen = true;
            w.Release(kBoxNoButton);
        });
        // The task above refers to locals of this round. That holds because its own click is what
        // ends this Run.
        box.Run(0, c.type);
        EXPECT_TRUE(seen);
        // After the answer the same window is a progress box again: both buttons are hidden and
        // the line is back with its waiting text.
        CHeadlessMessageBoxWindow& w = *m_Port.last;
        EXPECT_FALSE(w.IsControlShown(kBoxYesButton));
        EXPECT_FALSE(w.IsControlShown(kBoxNoButton));
        EXPECT_TRUE(w.IsControlShown(kBoxLineControl));
        EXPECT_EQ(w.GetControlText(kBoxLineControl), kPleaseWait);
    }
}

TEST_F(TimedBox, CountdownLineCountsDownAndIsPutBack)
{
    struct Case {
        int timeoutMs;
        int type;
        const char* format;
        std::vector<std::string> lines;
    };
    // Only whole seconds count, so 2999 ms starts at 2. The last entry of each row is the line
    // being put back. Type 3 matches no button, so it is named UNKNOWN and returned as it is. In
    // the caller's format the number replaces %d and %% becomes a single percent sign, but %s
    // stays as text.
    const Case cases[] = {
        {5000, kIdYes, nullptr,
         {"5 " + kYesCountdown, "4 " + kYesCountdown, "3 " + kYesCountdown, "2 " + kYesCountdown,
          "1 " + kYesCountdown, kPleaseWait}},
        {2999, kIdOk, nullptr,
         {"2 seconds until \"OK\" is automatically selected", "1 seconds until \"OK\" is automatically selected",
          kPleaseWait}},
        {2000, kIdNo, nullptr,
         {"2 seconds until \"No\" is automatically selected", "1 seconds until \"No\" is automatically selected",
          kPleaseWait}},
        {2000, 3, nullptr,
         {"2 seconds until UNKNOWN is automatically selected", "1 seconds until UNKNOWN is automatically selected",
          kPleaseWait}},
        // The caller's own line; a stray conversion in it is printed, never expanded.
        {3000, kIdNo, "Closing in %d s (100%% sure, %s)",
         {"Closing in 3 s (100% sure, %s)", "Closing in 2 s (100% sure, %s)", "Closing in 1 s (100% sure, %s)",
          kPleaseWait}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        CTimedMessageBox box;
        ASSERT_TRUE(CreateTimedMessageBox(box));
        EXPECT_EQ(box.Run(c.timeoutMs, c.type, c.format), c.type);
        EXPECT_EQ(m_Port.records.back().lines, c.lines);
    }
}

TEST_F(TimedBox, CountdownRestoresTheLineTheCallerHadSet)
{
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    // Set before the wait, so Run must remember this text and not fall back to its standard
    // waiting line.
    box.Window()->SetControlText(kBoxLineControl, "Starting Rezar interface");
    EXPECT_EQ(box.Run(2000, kIdYes), kIdYes);
    EXPECT_EQ(box.Window()->GetControlText(kBoxLineControl), "Starting Rezar interface");
}

TEST_F(TimedBox, WaitingFlagIsSetWhileWaitingAndClearedByAClick)
{
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    bool waiting = false;
    // Filled from inside the loop, because after Run returns only the cleared flag can be seen.
    bool duringRun = false;
    m_Loop.Post([&] {
        duringRun = waiting;
        m_Port.last->Release(kBoxYesButton);
    });
    EXPECT_EQ(box.Run(0, kIdNo, nullptr, &waiting), kIdYes);
    EXPECT_TRUE(duringRun);
    EXPECT_FALSE(waiting);
}

TEST_F(TimedBox, QuitEndsTheRunWithTheDefaultAndStaysAskedFor)
{
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    // Asks the loop to quit while the box waits with no time-out. The box must return its default
    // and still clear its buttons away.
    m_Loop.Post([&] { m_Loop.Quit(3); });
    EXPECT_EQ(box.Run(0, kIdNo), kIdNo);
    EXPECT_FALSE(m_Port.last->IsControlShown(kBoxNoButton));

    // A later box and the main loop see the same quit.
    CTimedMessageBox later;
    ASSERT_TRUE(CreateTimedMessageBox(later));
    // With time-out 0 and no click queued, this returns only because the quit request is still
    // pending. If the first box had used it up, the test would hang here, and the exit code 3
    // could not reach the main loop below.
    EXPECT_EQ(later.Run(0, kIdYes), kIdYes);
    EXPECT_EQ(m_Loop.Run(), 3);
}

TEST_F(TimedBox, BoxThatCouldNotBeCreatedAnswersItsDefaultAtOnce)
{
    m_Port.failCreate = true;
    m_Port.main = &m_Main;
    CTimedMessageBox box;
    EXPECT_FALSE(CreateTimedMessageBox(box));
    // The owner must not stay disabled when creation fails, since no box would be left to enable
    // it again.
    EXPECT_TRUE(m_Main.enabled);
    // Time-out 0 would otherwise wait for a click that can never come.
    EXPECT_EQ(box.Run(0, kIdYes), kIdYes);
    // These two calls make their own boxes, which fail in the same way. They must come back at
    // once too, although their time-out is 0.
    EXPECT_EQ(AskTimed("Retry?", false, kIdNo, 0), kIdNo);
    ShowTimedNotice("Failed -> x", false, false, 0);
}

TEST_F(TimedBox, OwnerIsDisabledWhileTheBoxStands)
{
    m_Port.main = &m_Main;
    {
        // The inner scope ends the box, and its destruction must enable the owner again.
        CTimedMessageBox box;
        ASSERT_TRUE(CreateTimedMessageBox(box));
        EXPECT_FALSE(m_Main.enabled);
        // A main window exists: the box needs no caption of its own.
        EXPECT_EQ(m_Port.last->Caption(), "");
    }
    EXPECT_TRUE(m_Main.enabled);

    // An owner that was already disabled is not enabled by the box.
    m_Main.enabled = false;
    {
        CTimedMessageBox box;
        ASSERT_TRUE(CreateTimedMessageBox(box));
        // Destroyed explicitly and then once more by the destructor; neither may enable an owner
        // that the box did not disable.
        box.DestroyWindow();
    }
    EXPECT_FALSE(m_Main.enabled);
}

TEST_F(TimedBox, BoxStandsAloneBeforeTheMainWindowExists)
{
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    EXPECT_EQ(m_Port.last->Caption(), "Fennick");
    EXPECT_TRUE(m_Port.last->IsVisible());
}

TEST_F(TimedBox, WhileTheMainWindowIsHiddenOnlyUntimedBoxesAreShown)
{
    m_Port.main = &m_Main;
    m_Main.visible = false;

    CTimedMessageBox notice;
    ASSERT_TRUE(CreateTimedMessageBox(notice));
    EXPECT_FALSE(m_Port.last->IsVisible());
    bool shownWhileWaiting = false;
    m_Loop.Post([&] {
        // Visibility is sampled during the wait: the box is still hidden after creation and may
        // appear only once it waits for an answer that nothing but a click can give.
        shownWhileWaiting = m_Port.last->IsVisible();
        m_Port.last->Release(kBoxNoButton);
    });
    EXPECT_EQ(notice.Run(0, kIdOk), kIdOk);
    EXPECT_TRUE(shownWhileWaiting);

    CTimedMessageBox question;
    ASSERT_TRUE(CreateTimedMessageBox(question));
    m_Loop.Post([&] {
        shownWhileWaiting = m_Port.last->IsVisible();
        m_Port.last->Release(kBoxYesButton);   // nobody can click a hidden box
    });
    // The time-out supplies an answer, so the box stays hidden and the queued Yes is ignored. At 5
    // ms per box second the three seconds take about 15 ms.
    EXPECT_EQ(question.Run(3000, kIdNo), kIdNo);
    EXPECT_FALSE(shownWhileWaiting);
}

TEST_F(TimedBox, ShortMessagesAreCentredLongOnesLeftAligned)
{
    CTimedMessageBox box;
    ASSERT_TRUE(CreateTimedMessageBox(box));
    // Forty characters are still centred and the forty-first switches to left alignment. The short
    // text at the end checks that the same box switches back.
    const std::string forty(40, 'a');
    box.SetText(forty);
    EXPECT_TRUE(m_Port.last->IsCentred(kBoxMessageControl));
    EXPECT_EQ(m_Port.last->GetControlText(kBoxMessageControl), forty);
    box.SetText(forty + "b");
    EXPECT_FALSE(m_Port.last->IsCentred(kBoxMessageControl));
    box.SetText("Stopping interfaces");
    EXPECT_TRUE(m_Port.last->IsCentred(kBoxMessageControl));
}

TEST_F(TimedBox, QuietNoticesAndQuestionsShowNothing)
{
    EXPECT_EQ(AskTimed("Shut down while lanes are connected?", true, kIdYes, 0), kIdYes);
    EXPECT_EQ(AskTimed("Retry?", true, kIdNo, 0), kIdNo);
    ShowTimedNotice("Configuration not Set! - Use Setup | Merchant Parameters", false, true, 0);
    // A quiet call must not even ask the port for a window, which would have added a record.
    EXPECT_TRUE(m_Port.records.empty());
}

TEST_F(TimedBox, ShownNoticeAndQuestionCarryTheirText)
{
    // The click has to be queued first, because the notice call does not return until it is
    // answered.
    ClickLater(kBoxNoButton);
    ShowTimedNotice("Failed -> Crypto Not Setup Properly", false, false, 0);
    ASSERT_EQ(m_Port.records.size(), 1u);

    // The call makes the box itself, so its text is checked from inside the loop while the window
    // surely exists.
    m_Loop.Post([this] {
        EXPECT_EQ(m_Port.last->GetControlText(kBoxMessageControl), "Retry Rezar connection?");
        m_Port.last->Release(kBoxYesButton);
    });
    EXPECT_EQ(AskTimed("Retry Rezar connection?", false, kIdNo, 0), kIdYes);
}

// The notice reaches the traffic log literally, also when nothing is shown.
TEST(TimedNoticeLog, NoticeIsLoggedWhenAskedEvenWhenQuiet)
{
    namespace fs = std::filesystem;
    CTempFolder dir("kvt-notice");
    ASSERT_FALSE(dir.Path().empty());
    const fs::path previous = fs::current_path();
    fs::create_directory(fs::path(dir.Path()) / kLogFolder);
    // The log goes to a folder relative to the current directory, so the test moves into a
    // temporary one, where the log folder has just been made.
    fs::current_path(dir.Path());

    // The first flag asks for logging and the second for quiet. The percent signs would be altered
    // or misread if the text were used as a format string, so they must come out exactly as
    // written.
    ShowTimedNotice("Failed -> 100% %s %n done", true, true, 0);
    ShowTimedNotice("not for the log", false, true, 0);
    // Stopping the logger writes what is queued.
    ASSERT_TRUE(GetTrafficLog().Stop());

    std::string all;
    for (const auto& file : fs::directory_iterator(fs::path(dir.Path()) / kLogFolder)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    // Moves back before the checks, so the working directory is restored whatever they find and
    // the process is no longer inside the temporary folder.
    fs::current_path(previous);
    EXPECT_NE(all.find("]Failed -> 100% %s %n done\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("not for the log"), std::string::npos);
}

} // namespace

namespace {

// With no window system nobody could click: the default answer, at once.
TEST(TimedBoxWithoutWindows, NoticesAndQuestionsDoNotWait)
{
    // A loop is set but no port, since the fixture above takes its port away after each test.
    // Nothing is posted to the loop either, so a box that waited with time-out 0 would never
    // return.
    platform::HeadlessMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    EXPECT_EQ(AskTimed("Shut down?", false, kIdYes, 0), kIdYes);
    ShowTimedNotice("Problem reading Configuration File - Use Setup | Merchant Parameters", false, false, 0);
    CTimedMessageBox progress;
    EXPECT_FALSE(CreateTimedMessageBox(progress));
    // Callers may go on using a box whose creation failed: setting its text has to be harmless,
    // and Run gives the default answer.
    progress.SetText("Starting interfaces");
    EXPECT_EQ(progress.Run(0, kIdNo), kIdNo);
    platform::MessageLoop::SetCurrent(nullptr);
}

} // namespace
