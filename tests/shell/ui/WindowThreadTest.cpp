// The real main window around the interface controller, on the Qt loop: what the
// window thread does while the start-up and shutdown sequences run on it, and how
// the window takes the closes it is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "shell/ProcessObjects.h"
#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CTestSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "server/common/ViewMessages.h"
#include "server/queue/CTransactionTable.h"
#include "shell/CKVTView.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestHostSetup.h"
#include "tests/support/CTestInterfaceSetting.h"
#include "tests/support/CTestLane.h"

namespace {

const std::vector<std::string> kStopTexts = {
    "Stopping New Client Connections ...",
    "Shutting down the Server Transaction Reversal Thread ...",
    "Shutting down REZAR Interface ...",
    "Shutting down Clients...",
};
const std::vector<std::string> kStartTexts = {
    "Attempting to Connect to REZAR/RIVUDODIV ...",
    "Starting the Server Transaction Reversal Thread ...",
    "Starting the Main Worker Thread ...",
    "Initializing Client TCP/IP Interface....",
};
// The longest the window thread may go without turning its loop during a sequence:
// well under one of the shutdown's 500 ms pauses.
constexpr qint64 kLongestStallMs = 300;

// Every text the progress box's message was painted with, each change once.
class CPaintedTexts : public QObject {
public:
    CPaintedTexts() { qApp->installEventFilter(this); }
    ~CPaintedTexts() override { qApp->removeEventFilter(this); }
    std::vector<std::string> texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == "BoxMessage") {
            const std::string text = static_cast<QLabel*>(watched)->text().toStdString();
            if (!text.empty() && (texts.empty() || texts.back() != text))
                texts.push_back(text);
        }
        return false;
    }
};

// The longest wait of a short timer on the window thread.
class CStallMeter {
public:
    CStallMeter()
    {
        m_Timer.setInterval(10);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            m_Longest = std::max(m_Longest, m_Since.restart());
        });
        m_Since.start();
        m_Timer.start();
    }
    qint64 LongestMs() const { return std::max(m_Longest, m_Since.elapsed()); }

private:
    QTimer m_Timer;
    QElapsedTimer m_Since;
    qint64 m_Longest = 0;
};

class WindowThread : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_Setting.Apply(&error)) << error;
        g_ParametersRetrieved = true;
        SetTimedMessageBoxPort(&m_Boxes);
        OpenWindow();
    }
    void TearDown() override
    {
        CloseWindow();
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
        m_Setting.Restore();
    }

    // A new loop and main window with the interfaces started, as at the program's start.
    void OpenWindow()
    {
        CloseWindow();
        g_ServerContext.m_Transactions.Clear();
        m_Loop = std::make_unique<CQtMessageLoop>();
        platform::MessageLoop::SetCurrent(m_Loop.get());
        m_Frame = std::make_unique<CMainFrame>(*m_Loop, [] {});
        m_Boxes.SetMainWindow(m_Frame.get());
        m_Frame->show();
        SetViewWindow(&Logic());
        Logic().StartInterfaces();
        ASSERT_NE(Logic().ClientServer(), nullptr);
    }
    void CloseWindow()
    {
        if (m_Frame && !m_Frame->Closed())
            Logic().StopInterfaces();
        m_Boxes.SetMainWindow(nullptr);
        m_Frame.reset();
        m_Loop.reset();
        CTimedMessageBox::SetUnattended(false);
    }

    CKVTViewWindow& View() { return *m_Frame->View(); }
    CKVTView& Logic() { return View().Logic(); }
    std::unique_ptr<CTestLane> ConnectedLane()
    {
        auto lane = std::make_unique<CTestLane>();
        EXPECT_TRUE(lane->Connect(Logic().ClientServer()->ListeningPort()) && lane->LogIn()) << lane->Error();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Logic().ClientServer()->ConnectionCount() == 1; }, 5000));
        return lane;
    }
    // What a window manager's close (its close box, Alt+F4) does to the frame.
    void WindowManagerClose() { m_Frame->windowHandle()->close(); }
    // The frame stands and the lanes are still served.
    void ExpectServing()
    {
        QApplication::processEvents();
        EXPECT_TRUE(m_Frame->isVisible());
        EXPECT_FALSE(m_Frame->Closed());
        EXPECT_FALSE(m_Loop->QuitRequested());
        EXPECT_NE(Logic().ClientServer(), nullptr);
    }
    QWidget* OpenBox() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "TimedMessageBox" && w->isVisible())
                return w;
        return nullptr;
    }
    void ClickInOpenBox(const QString& text) const
    {
        for (auto* button : OpenBox()->findChildren<QPushButton*>())
            if (button->text() == text)
                QTest::mouseClick(button, Qt::LeftButton);
    }

    CTestInterfaceSetting m_Setting;
    CQtMessageBoxPort m_Boxes;
    std::unique_ptr<CQtMessageLoop> m_Loop;
    std::unique_ptr<CMainFrame> m_Frame;
};

TEST_F(WindowThread, LoopTurnsAndTheProgressBoxIsPaintedThroughAStopAndAStart)
{
    // A lane holds the shutdown in its client step, and the full grace period follows.
    g_TestSettings.Set(kTestClientGraceMs, "");
    auto lane = ConnectedLane();
    CPaintedTexts painted;
    CStallMeter stalls;
    QElapsedTimer took;
    took.start();
    Logic().RestartInterfaces();

    EXPECT_GE(took.elapsed(), CKVTView::kClientGraceMs);
    EXPECT_LT(stalls.LongestMs(), kLongestStallMs);
    std::vector<std::string> expected = kStopTexts;
    expected.insert(expected.end(), kStartTexts.begin(), kStartTexts.end());
    EXPECT_EQ(painted.texts, expected);
    EXPECT_NE(Logic().ClientServer(), nullptr);
    g_TestSettings.Set(kTestClientGraceMs, "100");
}

TEST_F(WindowThread, WindowManagersCloseIsRefusedIdleWithALaneAndDuringTheQuestion)
{
    WindowManagerClose();
    WindowManagerClose();
    ExpectServing();

    auto lane = ConnectedLane();
    WindowManagerClose();
    ExpectServing();
    WindowManagerClose();
    ExpectServing();
    EXPECT_EQ(OpenBox(), nullptr);

    // "E&xit" asks; closes meanwhile change nothing; No keeps everything running.
    bool asked = false;
    QTimer::singleShot(100, [&] {
        asked = OpenBox() != nullptr;
        WindowManagerClose();
        WindowManagerClose();
        EXPECT_TRUE(m_Frame->isVisible());
        ClickInOpenBox("No");
    });
    m_Frame->ExitAction()->trigger();
    EXPECT_TRUE(asked);
    ExpectServing();
}

TEST_F(WindowThread, CaptionKeepsItsClockWhileTheCloseQuestionWaits)
{
    auto lane = ConnectedLane();
    // The question's wait turns the loop: the caption timer ticks in it and the
    // refresh it posts is drawn in the frame's title.
    bool refreshed = false;
    QTimer::singleShot(100, [&] {
        ASSERT_NE(OpenBox(), nullptr);
        m_Frame->setWindowTitle("");
        refreshed = QTest::qWaitFor([&] { return m_Frame->windowTitle().contains("#Sockets-> 1"); }, 5000);
        ClickInOpenBox("No");
    });
    m_Frame->ExitAction()->trigger();
    EXPECT_TRUE(refreshed);
    ExpectServing();
}

TEST_F(WindowThread, StopAnswersTheOpenQuestionAndTheSessionsEndStopsWithoutAsking)
{
    struct Case {
        const char* what;
        std::function<void(CMainFrame&)> stop;
    };
    const std::vector<Case> cases = {
        {"stop signal", [](CMainFrame& frame) { frame.RequestStop(); }},
        {"session end", [](CMainFrame&) {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(qApp, &quit);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (m_Frame->Closed())
            OpenWindow();
        auto lane = ConnectedLane();
        // While "E&xit" asks: the stop takes the question's default answer, Yes.
        QTimer::singleShot(100, [&] {
            ASSERT_NE(OpenBox(), nullptr);
            c.stop(*m_Frame);
        });
        m_Frame->ExitAction()->trigger();
        EXPECT_TRUE(m_Frame->Closed());
        EXPECT_FALSE(m_Frame->isVisible());
        EXPECT_TRUE(m_Loop->QuitRequested());
        EXPECT_EQ(Logic().ClientServer(), nullptr);
        EXPECT_TRUE(lane->Socket().WaitClosed(5000));
    }
    // And with no question open, a lane connected: no question at all.
    OpenWindow();
    auto lane = ConnectedLane();
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_TRUE(m_Frame->Closed());
    EXPECT_EQ(Logic().ClientServer(), nullptr);
}

} // namespace
