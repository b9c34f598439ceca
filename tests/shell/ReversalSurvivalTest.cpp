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
#include <memory>
#include <vector>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/config/CParamSettings.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"

namespace {

const std::string kFS = "\x1C";
const std::string kApprovedReversal = "\x02" "918\x1c" "x\x1c" "0\x1c" "RV1\x03";
const std::string kReversalStart = "\x02" "918\x1c";

std::string SaleText()
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=100" + kFS + "RefNo=200" + kFS +
           "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS + "Purchase=10.00";
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (condition())
            return true;
        platform::SleepMs(10);
    }
    return condition();
}

class ReversalSurvival : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Work.empty());
        CTestDeployment::ApplyDevelopmentKeys();
    }
    void TearDown() override
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }

    // The host answers the request of connection index `hang`-th and later ones by script.
    void StartHost(CScriptedTlsHost::Script script)
    {
        m_Host = std::make_unique<CScriptedTlsHost>(CTestCertificates::Shared().Valid());
        ASSERT_TRUE(m_Host->Start(std::move(script)));
        ASSERT_TRUE(CTestDeployment::Write(
            m_Work + "/config", m_Work + "/state",
            {{kParamDestinationHost, "localhost"}, {kParamDestinationPort, std::to_string(m_Host->Port())},
             {kParamVerifySslCertificate, "Y"}},
            {{"CA_FILE", CTestCertificates::Shared().CaFile()}, {"TEST_CLIENT_PORT", std::to_string(m_LanePort)},
             {"TEST_CLIENT_GRACE_MS", "200"}}));
    }

    void Launch()
    {
        const std::string config = m_Work + "/config", state = m_Work + "/state";
        m_Pid = ::fork();
        ASSERT_GE(m_Pid, 0);
        if (m_Pid == 0) {
            ::setenv("KVT_CONFIG_DIR", config.c_str(), 1);
            ::setenv("KVT_STATE_DIR", state.c_str(), 1);
            const int fd = ::open((m_Work + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(m_Work.c_str()) != 0)
                ::_exit(120);
            char* argv[] = {const_cast<char*>(KVT_CORVANTA_PATH), const_cast<char*>("/started_as_service"),
                            nullptr};
            ::execv(argv[0], argv);
            ::_exit(121);
        }
        ASSERT_TRUE(WaitFor([this] { return LogCount("Interfaces initialized successfully.") == m_Starts + 1; }))
            << Errors();
        ++m_Starts;
    }

    int WaitForExit()
    {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            platform::SleepMs(10);
        }
        return -1;
    }

    std::string LogText()
    {
        std::string all;
        std::error_code ec;
        const std::string folder = m_Work + "/QUORVEL_LOGS";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::string text;
            platform::ReadWholeFile(name, text);
            all += text;
        }
        return all;
    }
    int LogCount(const std::string& text)
    {
        const std::string log = LogText();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    std::string Errors()
    {
        std::string text;
        platform::ReadWholeFile(m_Work + "/stderr.txt", text);
        return text;
    }
    // Lines in the reversal journal.
    int JournalEntries()
    {
        std::string text;
        if (platform::ReadWholeFile(m_Work + "/state/ReversalJournal.dat", text) != platform::ReadResult::Ok)
            return 0;
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // A lane logs in and sends the Sale; the acknowledgement comes back.
    std::unique_ptr<CTestLane> SendSale()
    {
        auto lane = std::make_unique<CTestLane>();
        EXPECT_TRUE(lane->Connect(static_cast<unsigned short>(m_LanePort)));
        EXPECT_TRUE(lane->LogIn()) << lane->Error();
        EXPECT_TRUE(lane->Send(lane->EncryptedRequest("H1", SaleText())));
        EXPECT_NE(lane->Socket().NextFrame(5000).find("Queued:045:000"), std::string::npos);
        return lane;
    }

    CTempFolder m_Temp{"kvtsurvive"};
    const std::string m_Work = m_Temp.Path();
    const int m_LanePort = FreePort();
    std::unique_ptr<CScriptedTlsHost> m_Host;
    pid_t m_Pid = -1;
    int m_Starts = 0;
};

TEST_F(ReversalSurvival, ShutdownDuringAnExchangeAnswersATimeoutAndTheReversalIsSentAfterTheRestart)
{
    // The Sale is never answered; reversals are.
    StartHost([](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        if (c.Received().rfind(kReversalStart, 0) == 0)
            c.Send(kApprovedReversal);
        else
            c.WaitForPeerClose(60000);
    });
    Launch();
    auto lane = SendSale();
    ASSERT_TRUE(WaitFor([this] { return !m_Host->Received(0).empty(); }));

    ASSERT_EQ(::kill(m_Pid, SIGTERM), 0);
    const std::string answer = lane->Socket().NextFrame(10000);
    EXPECT_NE(answer.find("<KVTXReturnCode>001007</KVTXReturnCode>"), std::string::npos) << answer;
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(m_Host->Connections(), 1);
    EXPECT_EQ(JournalEntries(), 1);

    Launch();
    ASSERT_TRUE(WaitFor([this] { return m_Host->Connections() >= 2 && !m_Host->Received(1).empty(); }));
    EXPECT_EQ(m_Host->Received(1).substr(0, 5), kReversalStart);
    EXPECT_TRUE(WaitFor([this] { return JournalEntries() == 0; }));
    ASSERT_EQ(::kill(m_Pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(m_Host->Connections(), 2);
}

TEST_F(ReversalSurvival, AReversalQueuedJustBeforeAKillIsSentAfterTheNextStart)
{
    // The Sale breaks off after sending; the first reversal hangs until the kill; the
    // next one is answered.
    std::atomic<int> reversals{0};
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
    ASSERT_TRUE(WaitFor([this] { return m_Host->Received(1).rfind(kReversalStart, 0) == 0; }));
    EXPECT_EQ(JournalEntries(), 1);

    ASSERT_EQ(::kill(m_Pid, SIGKILL), 0);
    EXPECT_EQ(WaitForExit(), 128 + SIGKILL);
    lane.reset();

    Launch();
    ASSERT_TRUE(WaitFor([this] { return m_Host->Received(2).rfind(kReversalStart, 0) == 0; }));
    EXPECT_TRUE(WaitFor([this] { return JournalEntries() == 0; }));
    ASSERT_EQ(::kill(m_Pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

} // namespace
