/*
 * Drives the real main window through Qt and checks what an operator would see: caption, menus,
 * prompts, boxes, dialogs and the way out. The fixture builds a frame with its own message loop
 * and box port, and registers loop and port as the process-wide ones for the length of a test.
 * Asking a question or running a dialog blocks the test body, so the answer is arranged
 * beforehand: a polling timer or a ModalAnswerer acts from inside the blocked call. Those
 * callbacks store what they saw in locals, which are checked once the call has returned. The last
 * test needs no frame and checks the Qt loop's pause by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QAction>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>

#include "platform/MessageLoop.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/CKVTView.h"
#include "shell/ui/CAboutDialog.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CLaneEditDialog.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "support/CTempFolder.h"
#include "tests/shell/ui/ActivationCounter.h"
#include "tests/shell/ui/ModalAnswerer.h"

namespace {

class MainWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // The shutdown's log lines stay in a folder of the test's own.
        m_OldFolder = std::filesystem::current_path();
        // Comes before the frame is made, so that relative paths used from its construction on
        // lead into the temporary folder.
        std::filesystem::current_path(m_Work.Path());
        ASSERT_TRUE(g_RunMode.SetFromCommandLine(""));
        platform::MessageLoop::SetCurrent(&m_Loop);
        SetTimedMessageBoxPort(&m_Boxes);
        m_Frame = std::make_unique<CMainFrame>(m_Loop, [] {});
        // The port gets a plain pointer while the fixture keeps ownership, so TearDown has to
        // clear it before the frame is destroyed.
        m_Boxes.SetMainWindow(m_Frame.get());
        m_Frame->show();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The loop and the port stay registered until the frame is gone,
        // since its destruction may still use them, and the old folder is restored before m_Work
        // is destroyed. If SetUp stopped at its assertion, m_Frame is still null and the reset
        // does nothing.
        m_Boxes.SetMainWindow(nullptr);
        m_Frame.reset();
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
        std::filesystem::current_path(m_OldFolder);
    }
    CKVTViewWindow& View() { return *m_Frame->View(); }

    CTempFolder m_Work{"kvtwindow"};
    std::filesystem::path m_OldFolder;
    CQtMessageLoop m_Loop;
    CQtMessageBoxPort m_Boxes;
    std::unique_ptr<CMainFrame> m_Frame;
};

// Finds a visible button by its exact text among the timed boxes on screen. Null means there is no
// such button yet, which OnceTheBoxShows takes as the sign to go on polling.
QPushButton* Button(const QString& text)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != "TimedMessageBox" || !w->isVisible())
            continue;
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
    }
    return nullptr;
}

// Gives an empty string both when no box is visible and when none has a label of that object name.
QString BoxText(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "TimedMessageBox" && w->isVisible())
            if (auto* l = w->findChild<QLabel*>(name))
                return l->text();
    }
    return QString();
}

// Runs act once a box with the button is on screen: a slow machine may show it later
// than any fixed delay, and another box may still be closing then.
void OnceTheBoxShows(const QString& button, std::function<void()> act)
{
    // On the heap because it has to outlive this function, which returns at once. Its ticks come
    // while the blocking call turns the event loop, so the function must be called before the box
    // is opened.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, act = std::move(act)] {
        if (Button(button) == nullptr)
            return;
        // Stopped before act runs: act may turn the event loop itself while the button is still
        // there, and another tick would then start it a second time.
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start(10);
}

QWidget* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TimedMessageBox" && w->isVisible())
            return w;
    return nullptr;
}

TEST_F(MainWindow, FrameShowsTheCaptionMenusAndTheCappedTrafficList)
{
    EXPECT_EQ(m_Frame->windowTitle(), "Corvanta");
    // Built by the view's own function, so the check is that the window title takes the caption
    // over unchanged, not how the caption is worded.
    const std::string caption = CKVTView::RunningCaption(2, 1, "09:05:07");
    View().SetMainCaption(caption);
    EXPECT_EQ(m_Frame->windowTitle().toStdString(), caption);
    EXPECT_FALSE(m_Frame->windowFlags() & Qt::WindowCloseButtonHint);

    QStringList menus;
    for (QAction* menu : m_Frame->menuBar()->actions()) {
        QStringList items;
        for (QAction* item : menu->menu()->actions())
            items << item->text();
        menus << menu->text() + ":" + items.join(",");
    }
    EXPECT_EQ(menus, (QStringList{"&File:E&xit", "Setup:&Setup Information", "&Help:&About"}));
    EXPECT_EQ(m_Frame->TrayIcon()->toolTip(), "TL 5.05");
    EXPECT_EQ(View().headerItem()->text(0), "Internet Traffic");

    for (int i = 1; i <= 50; ++i)
        View().Logic().AddTrafficLine("line " + std::to_string(i));
    // The list is filled a moment after its lines came.
    EXPECT_TRUE(QTest::qWaitFor([&] { return View().topLevelItemCount() == 50; }, 5000));
    View().Logic().AddTrafficLine("Auth Response Received from Rezar.");
    // Fifty lines are all kept; the fifty-first cuts the list down to the newest 25.
    ASSERT_TRUE(QTest::qWaitFor([&] { return View().topLevelItemCount() == 25; }, 5000));
    const QString top = View().topLevelItem(0)->text(0);
    EXPECT_TRUE(top.startsWith('[') && top.endsWith("] Auth Response Received from Rezar.")) << top.toStdString();
    EXPECT_TRUE(View().topLevelItem(24)->text(0).endsWith("] line 27"));
}

TEST_F(MainWindow, QuestionBoxDisablesTheWindowAndAnswersTheClickedButton)
{
    int answer = 0;
    // Starts as true so that the test fails if the callback never runs.
    bool enabledWhileAsked = true;
    QString line;
    OnceTheBoxShows("No", [&] {
        enabledWhileAsked = m_Frame->isEnabled();
        line = BoxText("BoxLine");
        QPushButton* no = Button("No");
        ASSERT_NE(no, nullptr);
        EXPECT_NE(Button("Yes"), nullptr);
        QTest::mouseClick(no, Qt::LeftButton);
    });
    // Yes is the answer the box would pick by itself, so getting No back proves that the click
    // decided it. The 30000 ms appear in the box as 30 seconds.
    answer = AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdYes,
                      30000);
    EXPECT_EQ(answer, kIdNo);
    EXPECT_FALSE(enabledWhileAsked);
    EXPECT_EQ(line, "30 seconds until \"Yes\" is automatically selected");
    EXPECT_TRUE(m_Frame->isEnabled());

    // A notice offers only OK and waits for it.
    OnceTheBoxShows("OK", [&] {
        EXPECT_EQ(Button("Yes"), nullptr);
        QPushButton* ok = Button("OK");
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    ShowTimedNotice("Failed to start TCP/IP Server(9100)!", false, false, 0);
    EXPECT_TRUE(m_Frame->isEnabled());
}

TEST_F(MainWindow, ExitRunsTheCloseRequestAndEndsTheLoop)
{
    m_Frame->ExitAction()->trigger();
    // Lets whatever the trigger has left in Qt's queue run before the checks, as this test does
    // not turn the loop itself.
    QApplication::processEvents();
    EXPECT_FALSE(m_Frame->isVisible());
    EXPECT_TRUE(m_Loop.QuitRequested());
    // A second close of a closed window asks nothing and stops nothing again.
    EXPECT_EQ(View().Logic().WindowProc(WM_APP_STOP_INTERFACES), 0);
}

TEST_F(MainWindow, MenuItemsPromptInTheStatusBarAndEveryWindowCarriesTheIcon)
{
    struct Case {
        int menu;
        QAction* item;
        QString prompt;
    };
    // The number is the menu's position in the bar, so it depends on the order File, Setup, Help.
    const std::vector<Case> cases = {
        {0, m_Frame->ExitAction(), "Quit the application; prompts to save documents"},
        {1, m_Frame->SetupAction(), "Setup Parameters"},
        {2, m_Frame->AboutAction(), "Display program information, version number and copyright"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        QAction* title = m_Frame->menuBar()->actions().at(c.menu);
        // The menu is opened through its bar because Qt passes an item's status tip on to the
        // window by way of whatever opened the menu.
        m_Frame->menuBar()->setActiveAction(title);
        QMenu* menu = title->menu();
        menu->setActiveAction(c.item);
        EXPECT_EQ(m_Frame->statusBar()->currentMessage().toStdString(), c.prompt.toStdString());
        menu->hide();
        // Leaving the item clears its prompt, and the idle text comes back.
        QStatusTipEvent left{QString()};
        QCoreApplication::sendEvent(m_Frame.get(), &left);
        EXPECT_EQ(m_Frame->statusBar()->currentMessage().toStdString(), "Ready");
    }

    const QImage icon = m_Frame->windowIcon().pixmap(16).toImage();
    // Two null images compare equal, so without this check windows with no icon at all would pass
    // below.
    ASSERT_FALSE(icon.isNull());
    CSetupParametersDialog setup(nullptr);
    CLaneEditDialog lane;
    QMessageBox box(QMessageBox::Information, kApplicationTitle, "text");
    CTimedMessageBox timed;
    CreateTimedMessageBox(timed);
    // The timed box is reached through OpenBox, which gives null if it did not come up; hence the
    // check inside the loop.
    for (QWidget* window : std::vector<QWidget*>{&setup, &lane, &box, OpenBox()}) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowIcon().pixmap(16).toImage(), icon) << window->metaObject()->className();
    }
}

TEST_F(MainWindow, AboutBoxShowsTheVersionInBlueOnWhite)
{
    CAboutDialog about(m_Frame.get());
    EXPECT_EQ(about.windowTitle(), "About");
    auto* version = about.findChild<QLabel*>("Version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "5.00.05-0001");
    // What the operator sees of the version line: white ground, blue letters, no other ink.
    about.show();
    // The geometry is relative to the label's parent, so the rectangle fits the dialog's picture
    // as long as the label sits directly in the dialog.
    const QImage drawn = about.grab(version->geometry()).toImage();
    about.hide();
    ASSERT_FALSE(drawn.isNull());
    int white = 0, blue = 0, other = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            // A smoothed edge such as (128,128,255) is counted nowhere: it has plenty of blue, and
            // its red and green are equal. Black (0,0,0) or red (255,0,0) has too little blue and
            // counts as other ink.
            const QColor c = drawn.pixelColor(x, y);
            if (c.red() > 245 && c.green() > 245 && c.blue() > 245)
                ++white;
            else if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
                ++blue;
            else if (c.blue() < 200 || std::abs(c.red() - c.green()) > 40)
                ++other;   // the smoothed edges of blue letters lie between blue and white
        }
    EXPECT_GT(white, drawn.width() * drawn.height() / 2);
    EXPECT_GT(blue, 0);
    EXPECT_EQ(other, 0);
}

// What the window system is told stands behind each window: the question and Setup
// belong to the main window, a lane dialog opened over Setup to Setup, never to
// Qt's hidden leader window.
TEST_F(MainWindow, BoxesAndDialogsBelongToTheModalDialogOpenElseToTheMainWindow)
{
    QWindow* main = m_Frame->windowHandle();
    ASSERT_NE(main, nullptr);
    QWindow* questionOwner = nullptr;
    OnceTheBoxShows("No", [&] {
        // Read while the box is still open, because the click on the next line ends it.
        questionOwner = OpenBox()->windowHandle()->transientParent();
        QTest::mouseClick(Button("No"), Qt::LeftButton);
    });
    AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdYes, 0);
    EXPECT_EQ(questionOwner, main);

    QWindow* setupOwner = nullptr;
    QWindow* setup = nullptr;
    QWindow* laneOwner = nullptr;
    ModalAnswerer operatorAnswers;
    operatorAnswers.Then([&](QWidget* modal) {
        setup = modal->windowHandle();
        setupOwner = setup->transientParent();
        ModalAnswerer lane;
        lane.Then([&](QWidget* edit) {
            laneOwner = edit->windowHandle()->transientParent();
            static_cast<QDialog*>(edit)->reject();
        });
        // No parent is given, so the owner has to be found from the modal dialog that is open,
        // which is what the test is about.
        CLaneEditDialog edit(nullptr);
        edit.exec();
        // Comes after the lane dialog's exec has returned, so the inner dialog is closed before
        // the one it was opened over.
        static_cast<QDialog*>(modal)->reject();
    });
    EXPECT_FALSE(CSetupParametersDialog::RunModalForRestart());
    EXPECT_EQ(setupOwner, main);
    // Without this, a callback that never ran would leave setup and laneOwner both null, and the
    // comparison below would pass.
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(laneOwner, setup);
}

// Nothing the operator must answer goes out of sight: a minimised box or dialog comes
// back at once, and the window it blocks brings it forward when it is clicked.
TEST_F(MainWindow, BoxesAndDialogsRefuseToBeMinimisedAndComeForwardOverTheBlockedWindow)
{
    // The window manager activates the main window the operator clicked; what stands
    // in front of it is active again afterwards.
    const auto ClickedAndBroughtForward = [this](QWidget* front) {
        // Installed before the activation is requested, so that the event cannot be missed.
        ActivationCounter activations(m_Frame.get());
        m_Frame->activateWindow();
        // The order matters. At first the front window may still be the active one, so the second
        // condition alone could hold before the request has had any effect. Waiting for the main
        // window's activation first makes sure there was something to come forward over.
        return QTest::qWaitFor([&] { return activations.count > 0; }, 5000) &&
               QTest::qWaitFor([front] { return QApplication::activeWindow() == front; }, 5000);
    };
    bool cameBack = false;
    bool broughtForward = false;
    OnceTheBoxShows("No", [&] {
        QWidget* box = OpenBox();
        box->setWindowState(Qt::WindowMinimized);
        cameBack = QTest::qWaitFor([box] { return !box->isMinimized() && box->isVisible(); }, 5000);
        broughtForward = ClickedAndBroughtForward(box);
        QTest::mouseClick(Button("No"), Qt::LeftButton);
    });
    AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdYes, 0);
    EXPECT_TRUE(cameBack);
    EXPECT_TRUE(broughtForward);

    bool setupCameBack = false;
    bool setupBroughtForward = false;
    ModalAnswerer operatorAnswers;
    operatorAnswers.Then([&](QWidget* modal) {
        modal->setWindowState(Qt::WindowMinimized);
        setupCameBack = QTest::qWaitFor([modal] { return !modal->isMinimized() && modal->isVisible(); }, 5000);
        setupBroughtForward = ClickedAndBroughtForward(modal);
        static_cast<QDialog*>(modal)->reject();
    });
    CSetupParametersDialog::RunModalForRestart();
    EXPECT_TRUE(setupCameBack);
    EXPECT_TRUE(setupBroughtForward);
    // The main window itself minimises as ever when nothing stands in front of it.
    m_Frame->setWindowState(Qt::WindowMinimized);
    // A fixed wait, since the check is that nothing happens: waiting for the minimised state would
    // succeed at once and miss a window that is restored a moment later.
    QTest::qWait(50);
    EXPECT_TRUE(m_Frame->isMinimized());
}

// A widget that counts what it draws.
class CPaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(QtMessageLoop, PauseDrawsButHoldsWhatIsPostedAndTimedUntilTheLoopTurns)
{
    CQtMessageLoop loop;
    CPaintCounter window;
    window.resize(200, 100);
    window.show();
    loop.PaintNow(&window);
    // The first drawing is out of the way, so whatever is counted from here on comes from the
    // update requested below.
    window.paints = 0;

    int posted = 0;
    int ticks = 0;
    loop.Post([&] { ++posted; });
    loop.SetTimer(1, 10, [&] { ++ticks; });
    // Merely schedules a repaint. It is drawn during the pause or not at all before the check,
    // while the 10 ms timer falls due several times in those 100 ms and must stay silent.
    window.update();
    loop.Pause(100);
    EXPECT_GT(window.paints, 0);
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(ticks, 0);

    // The loop turns: the message runs and the held tick comes.
    loop.PumpUntil(nullptr, 0, 0);
    // Stops the timer before the counts are read. The message must have run exactly once, but the
    // number of ticks depends on timing, so one is enough.
    loop.KillTimer(1);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(ticks, 1);
}

} // namespace
