/*
 * Issues the Setup command to a running interface controller and watches through connected lanes
 * whether the interfaces restart. The view calls RunSetupDialog on the scripted window, which
 * opens the real dialog modally and passes it to the test's operate function; the bool that comes
 * back tells the view whether to restart. A case therefore sets operate before it calls
 * OnSetupInformation. A lane connected beforehand serves as the probe: its socket closes when the
 * old workers stop and stays open when nothing was restarted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QTest>

#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/ProcessObjects.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/log/CTrafficLog.h"
#include "shell/CKVTView.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "tests/shell/ui/DialogControls.h"
#include "tests/shell/ui/ModalAnswerer.h"
#include "tests/shell/ui/OlmsWorkFixture.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/FileBytes.h"

namespace {

using Item = CTestOlms::Item;

// Starts from the good set and replaces two items, so WithPassword("Pass12") gives key 5 the value
// "P|YN1|0|0|Y" and key 6 "P|AN2|0|12|Pass12". The two belong together: the first switches the
// client/server password on, the second supplies it.
std::vector<Item> WithPassword(const std::string& password)
{
    std::vector<Item> items = CTestOlms::GoodItems();
    for (auto& item : items) {
        if (item.key == "5")
            item.value = "P|YN1|0|0|Y";
        if (item.key == "6")
            item.value = "P|AN2|0|12|" + password;
    }
    return items;
}

// The window around the view: the Setup command runs the real dialog, modally, where
// the test's script plays the operator.
class ScriptedWindow : public CKVTViewPort {
public:
    void SetMainCaption(const std::string&) override {}
    void RowsChanged() override {}
    void SetWaitCursor(bool) override {}
    void CloseMainWindow() override {}
    bool RunSetupDialog() override
    {
        // The script has to be in place before RunModalForRestart, which blocks until the dialog
        // is closed. The answerer's timer then fires in the dialog's own event loop.
        ModalAnswerer operatorAnswers;
        operatorAnswers.Then([this](QWidget* modal) {
            auto* dialog = dynamic_cast<CSetupParametersDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            operate(*dialog);
        });
        return CSetupParametersDialog::RunModalForRestart();
    }

    // Runs inside the dialog's modal loop and must close the dialog before it is done, or
    // RunSetupDialog does not return. Calling it unset would throw std::bad_function_call.
    std::function<void(CSetupParametersDialog&)> operate;
};

class SetupRestart : public OlmsWorkFixture {
protected:
    void SetUp() override
    {
        OlmsWorkFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be asked for here before anything is started.
        if (HasFatalFailure())
            return;
        g_TestSettings.Set(kTestClientGraceMs, "100");
        WriteFileBytes("LanesInfo.dat", "1\x1c" "Front\r\n");
        // The lanes' port is any free one, new at each start; as a service, no notice
        // waits for an operator.
        g_TestSettings.Set(kTestClientPort, "0");
        ASSERT_TRUE(g_RunMode.SetFromCommandLine("/started_as_service"));

        // The start-up downloads the first set: no client/server password. A start-up
        // of an earlier test in this process has done it once already.
        g_ParametersRetrieved = false;
        m_View.StartInterfaces();
        // The text after << is evaluated only on failure, which matters because LogText stops the
        // traffic log.
        ASSERT_NE(m_View.ClientServer(), nullptr) << LogText();
        // The cases log in with an empty password at first, so they depend on a starting set that
        // asks for none.
        ASSERT_EQ(g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamUseClientServerPassword), "N");
    }
    void TearDown() override
    {
        // The interfaces stop first, while the test OLMS and the working folder are still there;
        // the base TearDown takes both away.
        m_View.StopInterfaces();
        // These settings are process-wide and would otherwise carry over into later tests.
        g_TestSettings.Set(kTestClientGraceMs, "");
        g_TestSettings.Set(kTestClientPort, "");
        OlmsWorkFixture::TearDown();
    }

    // Meant for failure messages. The folder's iteration order is unspecified, so the texts of
    // several log files may be joined in a different order than they were written.
    static std::string LogText()
    {
        GetTrafficLog().Stop();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator("QUORVEL_LOGS"))
            text += ReadFileBytes(entry.path().string());
        return text;
    }

    // Has to be asked anew after a restart, because the listening port may change with each start.
    // Zero means that no server is running.
    unsigned short Port() { return m_View.ClientServer() != nullptr ? m_View.ClientServer()->ListeningPort() : 0; }
    // False covers a failed connection as well as a refused password, so a negative result says
    // something about the password only next to a successful login on the same port.
    bool LaneLogsIn(const std::string& password)
    {
        CTestLane lane;
        return lane.Connect(Port()) && lane.LogIn(password);
    }

    platform::HeadlessMessageLoop m_Loop;
    ScriptedWindow m_Window;
    // Declared after the window and the loop because it is constructed from them; members are
    // destroyed in reverse order, so the view goes first.
    CKVTView m_View{m_Window, m_Loop};
};

TEST_F(SetupRestart, LoadedParametersServeTheLanesAfterTheRestart)
{
    ASSERT_TRUE(LaneLogsIn(""));
    CTestLane connected;
    ASSERT_TRUE(connected.Connect(Port()));
    ASSERT_TRUE(connected.LogIn(""));

    // Changed only after the start-up has fetched the first set, so the new password can reach the
    // store through the Setup dialog alone.
    m_Olms.SetItems(WithPassword("Pass12"));
    m_Window.operate = [](CSetupParametersDialog& dialog) {
        ModalAnswerer operatorAnswers;
        operatorAnswers.ThenBox();
        QTest::mouseClick(Button(&dialog, CSetupParametersDialog::kLoadParametersButton), Qt::LeftButton);
        QTest::mouseClick(Button(&dialog, 1), Qt::LeftButton);
    };
    m_View.OnSetupInformation();

    // The restart stopped the old workers (the connected lane was let go) and the new
    // ones run with the shutdown event clear.
    EXPECT_TRUE(connected.Socket().WaitClosed(5000));
    EXPECT_FALSE(g_ServerContext.m_Cancel.IsSet());
    EXPECT_EQ(g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamClientServerPassword), "Pass12");
    EXPECT_TRUE(LaneLogsIn("Pass12"));
    // The login just above proves that the server is reachable, so this failure is down to the
    // empty password.
    EXPECT_FALSE(LaneLogsIn(""));
    EXPECT_EQ(ReadFileBytes("LanesInfo.dat"), "");
}

TEST_F(SetupRestart, RefusedLoadKeepsTheOldSetButStillRestarts)
{
    CTestLane connected;
    ASSERT_TRUE(connected.Connect(Port()));
    ASSERT_TRUE(connected.LogIn(""));
    m_Olms.SetItems(WithPassword("Pass12"));
    m_Olms.SetAnswer(CTestOlms::Answer::Wrong);
    // The start-up may already have talked to the OLMS, so the test compares against a baseline
    // rather than a fixed count.
    const int exchangesBefore = static_cast<int>(m_Olms.Exchanges().size());
    m_Window.operate = [](CSetupParametersDialog& dialog) {
        ModalAnswerer operatorAnswers;
        operatorAnswers.ThenBox(QMessageBox::No);
        QTest::mouseClick(Button(&dialog, CSetupParametersDialog::kLoadParametersButton), Qt::LeftButton);
        // Closed with Escape after the failure.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    };
    m_View.OnSetupInformation();

    EXPECT_TRUE(connected.Socket().WaitClosed(5000));
    // One attempt, no download at the restart.
    EXPECT_EQ(static_cast<int>(m_Olms.Exchanges().size()), exchangesBefore + 1);
    EXPECT_EQ(g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamUseClientServerPassword), "N");
    EXPECT_FALSE(g_ServerContext.m_Cancel.IsSet());
    EXPECT_TRUE(LaneLogsIn(""));
    EXPECT_EQ(ReadFileBytes("LanesInfo.dat"), "1\x1c" "Front\r\n");
}

// The same Escape as in the refused load, but without a press of the load button, and so no lane
// is dropped. The final wait has to run its full 300 ms to succeed, whereas the restart cases end
// theirs as soon as the socket closes.
TEST_F(SetupRestart, ClosingWithoutLoadingRestartsNothing)
{
    CTestLane connected;
    ASSERT_TRUE(connected.Connect(Port()));
    ASSERT_TRUE(connected.LogIn(""));
    const int exchangesBefore = static_cast<int>(m_Olms.Exchanges().size());
    m_Window.operate = [](CSetupParametersDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); };
    m_View.OnSetupInformation();
    EXPECT_EQ(static_cast<int>(m_Olms.Exchanges().size()), exchangesBefore);
    // The lane is still served on its connection.
    EXPECT_FALSE(connected.Socket().WaitClosed(300));
}

} // namespace
