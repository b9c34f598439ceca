// The built program against a scripted Rezar host: a reversal outlives the server
// process, whether it shuts down in order or is killed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CTestSettings.h"
#include "server/config/CParamSettings.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/WaitUntil.h"

namespace {

// Sends a Sale through the built program, stops the process by a signal and starts it again,
// expecting the reversal to reach the scripted host. One fixture keeps the host, the work folder
// and the program object across both starts, so the port, the journal in the state folder and the
// log carry over. StartHost must come before Launch, because the settings it writes hold the
// host's port, and SendSale needs the lane port of the latest start. The tests then compare the
// lane's answer, the requests the host received by connection index, and the journal's line count.
const std::string kFS = "\x1C";
// The literals are split because a hex escape takes in every hex digit that follows: "\x02918"
// would be read as one character, not as \x02 and then 918.
const std::string kApprovedReversal = "\x02" "918\x1c" "x\x1c" "0\x1c" "RV1\x03";
const std::string kReversalStart = "\x02" "918\x1c";

std::string SaleText()
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=100" + kFS + "RefNo=200" + kFS +
           "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS + "Purchase=10.00";
}

// The Sale is never answered; reversals are.
CScriptedTlsHost::Script HoldTheSaleAnswerReversals()
{
    return [](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        // With a start position of 0, rfind can match only at the front, so this asks whether the
        // request begins with the reversal prefix.
        if (c.Received().rfind(kReversalStart, 0) == 0)
            c.Send(kApprovedReversal);
        else
            c.WaitForPeerClose(60000);
    };
}

class ReversalSurvival : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path would turn m_Work + "/config" into a folder at the root of the file
        // system.
        ASSERT_FALSE(m_Work.empty());
        CTestDeployment::ApplyDevelopmentKeys();
    }

    // The host answers the request of connection index `hang`-th and later ones by script.
    void StartHost(CScriptedTlsHost::Script script, std::map<std::string, std::string> settings = {})
    {
        m_Host = std::make_unique<CScriptedTlsHost>(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(m_Host->Start(std::move(script)));
        settings["CA_FILE"] = CTestCertificates::Shared().CaFile();
        ASSERT_TRUE(CTestDeployment::Write(
            m_Work + "/config", m_Work + "/state",
            {{kParamDestinationHost, "localhost"}, {kParamDestinationPort, std::to_string(m_Host->Port())},
             {kParamVerifySslCertificate, "Y"}},
            settings));
    }

    void Launch()
    {
        m_Program.SetTestSettings(CTestProgram::QuickLaneSettings());
        ASSERT_TRUE(m_Program.Launch({"/started_as_service"}, m_Work + "/config", m_Work + "/state"));
        // The log keeps the lines of earlier starts, so the second start waits for a count of 2;
        // merely finding the text would succeed at once on the first start's line.
        ASSERT_TRUE(WaitUntil([this] { return LogCount("Interfaces initialized successfully.") == m_Starts + 1; }))
            << Errors();
        ++m_Starts;
    }

    int WaitForExit() { return m_Program.WaitForExit(); }
    std::string LogText() { return m_Program.LogText(); }
    int LogCount(const std::string& text) { return m_Program.LogCount(text); }
    std::string Errors() { return m_Program.Errors(); }
    // Lines in the reversal journal.
    int JournalEntries()
    {
        std::string text;
        if (platform::ReadWholeFile(m_Work + "/state/ReversalJournal.dat", text) != platform::ReadResult::Ok)
            return 0;
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // A lane logs in and sends the Sale; the acknowledgement comes back (it counts
    // the requests in the table, a reversal still there among them).
    std::unique_ptr<CTestLane> SendSale()
    {
        auto lane = std::make_unique<CTestLane>();
        EXPECT_TRUE(lane->Connect(m_Program.ServedLanePort(m_Starts)));
        EXPECT_TRUE(lane->LogIn()) << lane->Error();
        EXPECT_TRUE(lane->Send(lane->EncryptedRequest("H1", SaleText())));
        const std::string ack = lane->Socket().NextFrame(5000);
        EXPECT_NE(ack.find("Queued:045:00"), std::string::npos) << ack;
        return lane;
    }

    // Declaration order matters: m_Work is built from m_Temp and m_Program from m_Work, and on
    // teardown the program goes first, then the host, then the folder.
    CTempFolder m_Temp{"kvtsurvive"};
    const std::string m_Work = m_Temp.Path();
    std::unique_ptr<CScriptedTlsHost> m_Host;
    CTestProgram m_Program{KVT_CORVANTA_PATH, m_Work};
    int m_Starts = 0;
};

TEST_F(ReversalSurvival, ShutdownDuringAnExchangeAnswersATimeoutAndTheReversalIsSentAfterTheRestart)
{
    StartHost(HoldTheSaleAnswerReversals());
    Launch();
    auto lane = SendSale();
    // The signal must find the exchange under way, so wait until the host holds the Sale.
    ASSERT_TRUE(WaitUntil([this] { return !m_Host->Received(0).empty(); }));

    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    const std::string answer = lane->Socket().NextFrame(10000);
    EXPECT_NE(answer.find("<KVTXReturnCode>001007</KVTXReturnCode>"), std::string::npos) << answer;
    EXPECT_EQ(WaitForExit(), 0);
    // Still only the Sale's connection: the reversal was journaled during the shutdown, not sent.
    EXPECT_EQ(m_Host->Connections(), 1);
    EXPECT_EQ(JournalEntries(), 1);

    Launch();
    ASSERT_TRUE(WaitUntil([this] { return m_Host->Connections() >= 2 && !m_Host->Received(1).empty(); }));
    EXPECT_EQ(m_Host->Received(1).substr(0, 5), kReversalStart);
    EXPECT_TRUE(WaitUntil([this] { return JournalEntries() == 0; }));
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(m_Host->Connections(), 2);
}

TEST_F(ReversalSurvival, AReversalQueuedJustBeforeAKillIsSentAfterTheNextStart)
{
    // The Sale breaks off after sending; the first reversal hangs until the kill; the
    // next one is answered.
    std::atomic<int> reversals{0};
    // Connection 0 carries the Sale, 1 the reversal left hanging, and 2 the reversal after the
    // restart, which finds the counter at 1 and is approved.
    StartHost([&reversals](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        if (c.Received().rfind(kReversalStart, 0) != 0) {
            c.QueueCloseNotify();
            c.Flush();
        } else if (reversals++ == 0) {
            c.WaitForPeerClose(60000);
        } else {
            c.Send(kApprovedReversal);
        }
    });
    Launch();
    auto lane = SendSale();
    const std::string answer = lane->Socket().NextFrame(10000);
    EXPECT_NE(answer.find("<KVTXReturnCode>004003</KVTXReturnCode>"), std::string::npos) << answer;
    ASSERT_TRUE(WaitUntil([this] { return m_Host->Received(1).rfind(kReversalStart, 0) == 0; }));
    // The reversal has reached the host but has no answer, so its entry must still be there when
    // the kill comes.
    EXPECT_EQ(JournalEntries(), 1);

    ASSERT_TRUE(m_Program.Signal(SIGKILL));
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(WaitForExit(), 128 + SIGKILL);
    lane.reset();

    Launch();
    ASSERT_TRUE(WaitUntil([this] { return m_Host->Received(2).rfind(kReversalStart, 0) == 0; }));
    EXPECT_TRUE(WaitUntil([this] { return JournalEntries() == 0; }));
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(ReversalSurvival, AnExchangeUnderWayWhenTheServerIsKilledIsReversedAfterTheNextStart)
{
    StartHost(HoldTheSaleAnswerReversals());
    Launch();
    auto lane = SendSale();
    // Unlike the broken-off Sale, this one is still waiting for its answer at the kill, so the
    // lane has been told no result.
    ASSERT_TRUE(WaitUntil([this] { return !m_Host->Received(0).empty(); }));
    ASSERT_TRUE(m_Program.Signal(SIGKILL));
    EXPECT_EQ(WaitForExit(), 128 + SIGKILL);
    lane.reset();

    Launch();
    ASSERT_TRUE(WaitUntil([this] { return m_Host->Received(1).rfind(kReversalStart, 0) == 0; }));
    // The count covers the log of both starts, so the interrupted exchange may be reported only
    // once.
    EXPECT_EQ(LogCount("because ExchangeInterrupted"), 1);
    EXPECT_TRUE(WaitUntil([this] { return JournalEntries() == 0; }));
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(m_Host->Connections(), 2);
}

// In service mode the lines an operator must act on reach standard error too, and a
// day's file at its limit still takes what becomes of each reversal.
TEST_F(ReversalSurvival, TheOperatorsLinesReachStandardErrorAndAFullDaysFile)
{
    const std::string declined = "\x02" "918\x1c" "x\x1c" "1\x1c" "NOT FOUND\x03";
    std::atomic<bool> decline{true};
    // Every Sale breaks off after sending; its reversal is declined, or later left
    // unanswered until it is given up.
    StartHost(
        [&decline, &declined](CScriptedTlsConnection& c) {
            if (!c.ReadRequest())
                return;
            if (c.Received().rfind(kReversalStart, 0) != 0) {
                c.QueueCloseNotify();
                c.Flush();
            } else if (decline) {
                c.Send(declined);
            } else {
                c.WaitForPeerClose(60000);
            }
        },
        {{kSettingLogDayLimitMb, "1"}});
    // Today's file is full before the start.
    const std::string logs = m_Work + "/QUORVEL_LOGS";
    ASSERT_TRUE(platform::MakeFolder(logs, 0750));
    const std::string today = CTrafficLog::BuildFileName(logs, "KVT", platform::LocalTime(), false);
    ASSERT_TRUE(platform::WriteFileAtomic(today, std::string(1 << 20, '.'), 0640));

    auto settings = CTestProgram::QuickLaneSettings();
    settings[kTestReplyTimeoutMs] = "300";
    settings[kTestReversalPauseMs] = "50";
    settings[kTestReversalLongestPauseMs] = "100";
    settings[kTestReversalGiveUpAfterMs] = "1";
    m_Program.SetTestSettings(settings);
    ASSERT_TRUE(m_Program.Launch({"/started_as_service"}, m_Work + "/config", m_Work + "/state"));
    m_Starts = 1;
    auto lane = SendSale();
    const std::string declinedLine = "Reversal DECLINED by the host for this Transaction Acct:6000XXX... "
                                     "PurchAmt:1000 RefNo:200 from ";
    EXPECT_TRUE(WaitUntil([&] { return Errors().find(declinedLine) != std::string::npos; })) << Errors();
    decline = false;
    auto second = SendSale();
    const std::string givenUp = "Reversal GIVEN UP after 3 attempts for this Transaction Acct:6000XXX... "
                                "PurchAmt:1000 RefNo:200 from ";
    EXPECT_TRUE(WaitUntil([&] { return Errors().find(givenUp) != std::string::npos; })) << Errors();
    EXPECT_EQ(Errors().find("6000111122223333"), std::string::npos);
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);

    // The day's file took the reversals' lines, and none of the others.
    const std::string log = LogText();
    for (const std::string& line : {declinedLine, givenUp, std::string("-- because ResponseFailed"),
                                    std::string("-- because PreviousReversalTimeout")})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos);
    EXPECT_NE(log.find("lines not written today, the day's file had reached its limit"), std::string::npos);
}

// Every file under the folder, by its path inside it, with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::string bytes;
        platform::ReadWholeFile(entry.path().string(), bytes);
        files[entry.path().lexically_relative(folder).string()] = bytes;
    }
    return files;
}

// A second start on the same state folder, from an environment that names another
// lock folder, is refused before it reads or writes anything there: the first's Sale,
// under way at the host then and approved after, is never reversed, not even after a
// kill of the first and a restart.
TEST_F(ReversalSurvival, ASecondStartOnTheSameStateFolderIsRefusedAndTouchesNothing)
{
    const std::string approvedSale = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";
    std::atomic<bool> answer{false};
    StartHost([&answer, &approvedSale](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        if (c.Received().rfind(kReversalStart, 0) == 0) {
            c.Send(kApprovedReversal);
            return;
        }
        WaitUntil([&answer] { return answer.load(); }, 30000);
        c.Send(approvedSale);
    });
    Launch();
    auto lane = SendSale();
    ASSERT_TRUE(WaitUntil([this] { return !m_Host->Received(0).empty(); }));
    const auto before = FolderBytes(m_Work + "/state");
    ASSERT_FALSE(before.empty());

    CTempFolder otherWork{"kvtsecond"};
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service);
        CTestProgram second{KVT_CORVANTA_PATH, otherWork.Path()};
        second.SetTestSettings(CTestProgram::QuickLaneSettings());
        ASSERT_TRUE(second.Launch(service ? std::vector<std::string>{"/started_as_service"} : std::vector<std::string>{},
                                  m_Work + "/config", m_Work + "/state"));
        const std::string line = "Only one instance of KVT Rezar Corvanta may be run at a time! Another instance uses "
                                 "the state folder " + m_Work + "/state.";
        EXPECT_TRUE(WaitUntil([&] { return second.Errors().find(line) != std::string::npos; }, 10000))
            << second.Errors();
        // The window's notice waits for the operator; a service ends at once.
        if (service)
            EXPECT_EQ(second.WaitForExit(), 1);
        else
            ASSERT_TRUE(second.Signal(SIGKILL));
        second.WaitForExit();
        const auto after = FolderBytes(m_Work + "/state");
        for (const auto& [name, bytes] : before) {
            const auto found = after.find(name);
            EXPECT_TRUE(found != after.end() && found->second == bytes) << name << " changed";
        }
        EXPECT_EQ(after.size(), before.size());
    }

    // The lane is answered Approved; then the first is killed and started again.
    answer = true;
    EXPECT_TRUE(lane->NextFrame(10000).valid);
    platform::SleepMs(500);
    ASSERT_TRUE(m_Program.Signal(SIGKILL));
    EXPECT_EQ(WaitForExit(), 128 + SIGKILL);
    lane.reset();
    Launch();
    platform::SleepMs(1500);
    EXPECT_EQ(m_Host->Connections(), 1);
    EXPECT_EQ(LogCount("Adding Reversal"), 0);
    EXPECT_EQ(JournalEntries(), 0);
    ASSERT_TRUE(m_Program.Signal(SIGTERM));
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
