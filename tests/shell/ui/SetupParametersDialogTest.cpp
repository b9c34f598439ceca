/*
 * Drives the Setup dialog through its own widgets and reads the outcome back from its fields, the
 * parameter store and the lanes file. Parameters go in through StoreValues or come from the test
 * OLMS, which can also be told to answer wrongly. A click on the load button returns only after
 * the box it opens has been closed, so the script that answers the box must exist before the
 * click. The store, the cancel event and the message box port are process-wide, and LanesInfo.dat
 * lies in the current folder, so a case relies on the state the fixture prepares.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "server/common/CTimedMessageBox.h"
#include "shell/ProcessObjects.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/CLoadParametersWizard.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "tests/shell/ui/DialogControls.h"
#include "tests/shell/ui/ModalAnswerer.h"
#include "tests/shell/ui/OlmsWorkFixture.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/FileBytes.h"

namespace {

// Controls are looked up by object name, which is the control number in decimal, so id 1003 is
// searched as "1003". The id must belong to a line edit of this dialog, because the result is
// dereferenced at once.
std::string Text(QWidget* dialog, int id)
{
    return dialog->findChild<QLineEdit*>(QString::number(id))->text().toStdString();
}

// The widget type is part of the search, so a line edit under the same number would not be found
// here. As with Text, the id has to exist.
bool Ticked(QWidget* dialog, int id)
{
    return dialog->findChild<QCheckBox*>(QString::number(id))->isChecked();
}

using SetupParametersDialog = OlmsWorkFixture;

// The store is written before the dialog is constructed, and the dialog is never shown: its
// controls must be filled by the time the constructor returns.
TEST_F(SetupParametersDialog, ShowsTheStoredSetReadOnlyWithPasswordsMasked)
{
    struct Case {
        const char* what;
        std::map<uint32_t, std::string> values;
        std::string password;   // what control 1003 shows
        bool usePassword, noHostConnect, verify, tray;
    };
    const std::vector<Case> cases = {
        {"password in use", {{5, "Y"}, {6, "abcdefg"}, {7, "N"}, {8, "Y"}, {9, "N"}}, "*******", true, false, true, false},
        {"password not in use", {{5, "N"}, {6, "abcdefg"}, {7, "Y"}, {8, "N"}, {9, "Y"}}, "", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<uint32_t, std::string> values = c.values;
        values.insert({{1, "1234567"}, {2, "987654321"}, {3, "rezar.test"}, {4, "50020"}, {10, "24"}});
        StoreValues(values);
        CSetupParametersDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "Setup Corvanta Parameters");
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kRezarUserIdControl), "1234567");
        // Text reads the field's real content, not its display form, so the nine asterisks for the
        // nine characters of "987654321" are what the widget holds. The stored password itself
        // never appears in it.
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kRezarPasswordControl), "*********");
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kHostControl), "rezar.test");
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kPortControl), "50020");
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kMaximumLanesControl), "24");
        // Both cases store the same seven characters under key 6. With key 5 at "Y" the field
        // shows seven asterisks; at "N" it stays empty although a password is stored.
        EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kPasswordControl), c.password);
        EXPECT_EQ(Ticked(&dialog, CSetupParametersDialog::kUsePasswordControl), c.usePassword);
        EXPECT_EQ(Ticked(&dialog, CSetupParametersDialog::kNoHostConnectControl), c.noHostConnect);
        EXPECT_EQ(Ticked(&dialog, CSetupParametersDialog::kVerifyCertificateControl), c.verify);
        EXPECT_EQ(Ticked(&dialog, CSetupParametersDialog::kTrayControl), c.tray);
        // Nothing can be typed in: every field and box is disabled.
        for (auto* edit : dialog.findChildren<QLineEdit*>())
            EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
        for (auto* box : dialog.findChildren<QCheckBox*>())
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        // alignment() also carries a vertical flag, so it is masked before the comparison.
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QString::number(CSetupParametersDialog::kMaximumLanesControl))->alignment() &
                      Qt::AlignRight,
                  Qt::AlignRight);
    }
}

TEST_F(SetupParametersDialog, SuccessfulLoadShowsTheNewSetBeforeTellingAndEmptiesTheLanesFile)
{
    // The literal is split after \x1c because a hex escape takes as many hex digits as follow, and
    // the F of "Front" would be read as one of them.
    WriteFileBytes("LanesInfo.dat", "101\x1c" "Front\r\n");
    m_Olms.SetItems(CTestOlms::GoodItems("fresh.rezar.test", 41234));
    CSetupParametersDialog dialog;
    dialog.show();
    std::string hostWhenTold;
    std::string lanesWhenTold;
    ModalAnswerer operatorAnswers;
    // The action runs while the box is still open, so both strings hold what the operator could
    // see before pressing OK. Reading them after the click would not prove that the new set was in
    // place before the message came up.
    operatorAnswers.Then([&](QWidget* modal) {
        hostWhenTold = Text(&dialog, CSetupParametersDialog::kHostControl);
        lanesWhenTold = ReadFileBytes("LanesInfo.dat");
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    // The answerer's timer fires inside the box's own event loop; that is how the box gets closed
    // while this call is still waiting.
    QTest::mouseClick(Button(&dialog, CSetupParametersDialog::kLoadParametersButton), Qt::LeftButton);
    EXPECT_EQ(operatorAnswers.Texts(),
              std::vector<std::string>{"Parameters Successfully Loaded\nSome Changes may not take effect until you 'OK' the Setup Screen."});
    EXPECT_EQ(hostWhenTold, "fresh.rezar.test");
    EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kPortControl), "41234");
    EXPECT_TRUE(lanesWhenTold.empty());
    // The load empties the lanes file but does not delete it.
    EXPECT_TRUE(std::filesystem::exists("LanesInfo.dat"));
    EXPECT_TRUE(dialog.ParametersLoaded());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SetupParametersDialog, RefusedLoadKeepsTheOldSetAndStillCountsAsPressed)
{
    StoreValues({{3, "old.rezar.test"}});
    WriteFileBytes("LanesInfo.dat", "101\x1c" "Front\r\n");
    m_Olms.SetItems(CTestOlms::GoodItems("refused.rezar.test", 41234));
    m_Olms.SetAnswer(CTestOlms::Answer::Wrong);
    // The fixture has cleared this event, so it is set by hand to reproduce a load that begins
    // with the shutdown event already on. The check after the load has a meaning only because of
    // this line.
    g_ServerContext.m_Cancel.Set();
    CSetupParametersDialog dialog;
    dialog.show();
    ModalAnswerer operatorAnswers;
    // The box offers another try; No declines it, so one scripted action is enough.
    operatorAnswers.ThenBox(QMessageBox::No);
    QTest::mouseClick(Button(&dialog, CSetupParametersDialog::kLoadParametersButton), Qt::LeftButton);
    EXPECT_EQ(operatorAnswers.Texts(),
              std::vector<std::string>{"Parameter Load Failed - Parms: Challenge Verification Failed!\n\n  Try Again?"});
    EXPECT_EQ(Text(&dialog, CSetupParametersDialog::kHostControl), "old.rezar.test");
    EXPECT_EQ(g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamDestinationHost), "old.rezar.test");
    EXPECT_EQ(ReadFileBytes("LanesInfo.dat"), "101\x1c" "Front\r\n");
    // The event the stopped host thread left set is set again.
    EXPECT_TRUE(g_ServerContext.m_Cancel.IsSet());

    // Closed with Escape: cancelled, yet the load was pressed.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.ParametersLoaded());
}

TEST_F(SetupParametersDialog, OkAccepts)
{
    CSetupParametersDialog dialog;
    dialog.show();
    // Control 1 is the button that accepts the dialog. ParametersLoaded follows the load button
    // and not the way the dialog was closed, so it stays false here while the Escape case above
    // reports true.
    QTest::mouseClick(Button(&dialog, 1), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.ParametersLoaded());
}

} // namespace

// The progress box of the download stands in front of the modal Setup dialog: it
// belongs to it, so a window manager keeps it above it and the dialog's modality
// leaves it alone.
TEST_F(SetupParametersDialog, LoadProgressBoxBelongsToTheModalDialogItStandsOver)
{
    // The fixture's headless port draws no widget, so the real Qt port takes its place to give the
    // test a window to examine.
    CQtMessageBoxPort boxes;
    SetTimedMessageBoxPort(&boxes);
    // The reply is held back for 500 ms and the probe below looks at 250 ms, in the middle of the
    // download. Changing one of the two times means keeping the probe well inside the delay.
    m_Olms.SetReplyDelayMs(500);
    QWindow* setup = nullptr;
    QWidget* progress = nullptr;
    QWindow* transientParent = nullptr;
    std::string progressText;
    ModalAnswerer operatorAnswers;
    operatorAnswers.Then([&](QWidget* modal) {
        setup = modal->windowHandle();
        ModalAnswerer told;
        told.ThenBox();
        // Armed before the click, because the click does not return until the load is over and the
        // progress box has gone.
        QTimer::singleShot(250, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "TimedMessageBox" && w->isVisible()) {
                    progress = w;
                    transientParent = w->windowHandle()->transientParent();
                    progressText = w->findChild<QLabel*>("BoxMessage")->text().toStdString();
                }
            }
        });
        QTest::mouseClick(Button(modal, CSetupParametersDialog::kLoadParametersButton), Qt::LeftButton);
        QTest::mouseClick(Button(modal, 1), Qt::LeftButton);
    });
    EXPECT_TRUE(CSetupParametersDialog::RunModalForRestart());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progressText, kRetrievingParametersText);
    // Without this check two null pointers would pass the comparison below.
    EXPECT_NE(setup, nullptr);
    // Only addresses are compared; the dialog has been closed by now and its window must not be
    // dereferenced.
    EXPECT_EQ(transientParent, setup);
    // Puts the fixture's port back while the local one is still alive, since its address was what
    // had been handed over.
    SetTimedMessageBoxPort(&m_Boxes);
}
