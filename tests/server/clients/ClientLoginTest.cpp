#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "server/clients/CClientTcpServer.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/queue/CTransactionTable.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"
#include "tests/support/WaitUntil.h"
#include "tests/server/clients/ClientServerFixture.h"

namespace {

using namespace clients_test;
using ClientLoginTest = ClientServerFixture;

TEST_F(ClientLoginTest, GreetingCarriesThePublicKeyBlobAndA16ByteChallenge)
{
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.ReadGreeting()) << lane.Error();
    const std::string& frame = lane.GreetingFrame();

    const std::string head = PlainFrame(0, "Success", "CONNECTED to KVT_IP! -- Password ?");
    const std::string prefix = head.substr(0, head.find("</TextResponse>"));
    const std::string suffix = head.substr(head.find("</TextResponse>"));
    ASSERT_EQ(frame.substr(0, prefix.size()), prefix);
    ASSERT_EQ(frame.substr(frame.size() - suffix.size()), suffix);

    const std::string middle = frame.substr(prefix.size(), frame.size() - prefix.size() - suffix.size());
    // 0x11, the 148-byte PUBLICKEYBLOB of a 1024-bit exchange key as hex, 0x12, RS,
    // 32 hex characters, US.
    ASSERT_EQ(middle.size(), 1 + 296 + 1 + 1 + 32 + 1);
    EXPECT_EQ(middle.front(), '\x11');
    EXPECT_EQ(middle.substr(1, 40), "0602000000A40000525341310004000001000100");
    EXPECT_EQ(middle[297], '\x12');
    EXPECT_EQ(middle.substr(0, 298), g_CryptoKeyStore.PublicKeyText());
    EXPECT_EQ(middle[298], '\x1E');
    EXPECT_EQ(middle.back(), '\x1F');
    EXPECT_EQ(middle.substr(299, 32).find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Every connection draws its own challenge.
    CTestLane other;
    ASSERT_TRUE(other.Connect(Port()));
    ASSERT_TRUE(other.ReadGreeting()) << other.Error();
    EXPECT_NE(other.ServerChallengeHex(), lane.ServerChallengeHex());
}

TEST_F(ClientLoginTest, EachLoginShapeGetsItsOneReplyAndRefusalsClose)
{
    using Shape = std::function<void(CTestLane&, CTestLane::LoginOptions&)>;
    struct Case {
        const char* name;
        Shape shape;
        // The expected reply, given the lane after it sent its login.
        std::function<std::string(CTestLane&)> reply;
        bool closes;
    };
    const std::string longChallenge(510, 'A'), tooLongChallenge(512, 'A');
    const Case cases[] = {
        {"correct", [](CTestLane&, CTestLane::LoginOptions&) {},
         [](CTestLane& l) { return Verified(l.ExpectedServerAnswerHex()); }, false},
        {"wrong answer", [](CTestLane& l, CTestLane::LoginOptions& o) { o.answerHex = FlipFirstDigit(l.ChallengeAnswerHex()); },
         [](CTestLane&) { return kAnswer2010; }, true},
        {"answer with one byte more", [](CTestLane& l, CTestLane::LoginOptions& o) { o.answerHex = l.ChallengeAnswerHex() + "00"; },
         [](CTestLane&) { return kAnswer2010; }, true},
        {"no answer", [](CTestLane&, CTestLane::LoginOptions& o) { o.withAnswer = false; },
         [](CTestLane&) { return kAnswer2010; }, true},
        {"no client challenge", [](CTestLane&, CTestLane::LoginOptions& o) { o.withClientChallenge = false; },
         [](CTestLane&) { return kUpgrade2020; }, true},
        {"client challenge of 255 bytes", [&](CTestLane&, CTestLane::LoginOptions& o) { o.clientChallengeHex = longChallenge; },
         [](CTestLane& l) { return Verified(l.ExpectedServerAnswerHex()); }, false},
        {"client challenge of 512 hex characters", [&](CTestLane&, CTestLane::LoginOptions& o) { o.clientChallengeHex = tooLongChallenge; },
         [](CTestLane&) { return Verified(""); }, false},
        {"client challenge of odd length", [](CTestLane&, CTestLane::LoginOptions& o) { o.clientChallengeHex = "ABC"; },
         [](CTestLane&) { return Verified(""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestLane lane;
        std::string reply = LoginReply(c.shape, lane);
        EXPECT_EQ(reply, c.reply(lane));
        if (c.closes) {
            EXPECT_TRUE(lane.Socket().WaitClosed(5000));
            EXPECT_EQ(lane.Socket().Pending(), "");
        }
    }
}

TEST_F(ClientLoginTest, ALowerCaseAnswerFailsAsSoonAsItHoldsALetter)
{
    // Lower-case hex digits read as 0, so the right bytes written in lower case fail.
    for (int attempt = 0; attempt < 20; ++attempt) {
        CTestLane lane;
        ASSERT_TRUE(lane.Connect(Port()));
        ASSERT_TRUE(lane.ReadGreeting()) << lane.Error();
        if (lane.ChallengeAnswerHex().find_first_of("ABCDEF") == std::string::npos)
            continue;
        CTestLane::LoginOptions options;
        options.lowerCaseAnswer = true;
        ASSERT_TRUE(lane.Send(lane.BuildLogin(options)));
        EXPECT_EQ(lane.Socket().NextFrame(5000), kAnswer2010);
        return;
    }
    FAIL() << "no answer with a letter in 20 greetings";
}

TEST_F(ClientLoginTest, TheClientServerPasswordMustEndTheLoginExactly)
{
    struct Case {
        const char* name;
        std::string stored;
        std::string prefix;
        std::string sent;
        std::string expected; // empty: accepted
    };
    const Case cases[] = {
        {"right password", "Pass12", "Lane", "Pass12", ""},
        {"other letter case", "Pass12", "Lane", "pass12", kPassword2009},
        {"password elsewhere in the message", "Pass12", "Pass12", "", kPassword2009},
        {"missing password", "Pass12", "Lane", "", kPassword2009},
        {"empty stored password passes any login", "", "Lane", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CTestServerEnvironment::SetClientPassword(true, c.stored));
        CTestLane lane;
        std::string reply = LoginReply(
            [&](CTestLane&, CTestLane::LoginOptions& o) {
                o.prefix = c.prefix;
                o.password = c.sent;
            },
            lane);
        EXPECT_EQ(reply, c.expected.empty() ? Verified(lane.ExpectedServerAnswerHex()) : c.expected);
    }

    // A wrong answer is judged before the password.
    ASSERT_TRUE(CTestServerEnvironment::SetClientPassword(true, "Pass12"));
    CTestLane lane;
    EXPECT_EQ(LoginReply([](CTestLane& l, CTestLane::LoginOptions& o) { o.answerHex = FlipFirstDigit(l.ChallengeAnswerHex()); },
                         lane),
              kAnswer2010);
}

TEST_F(ClientLoginTest, ASilentClientIsToldLoginFailedOnceTheTimeLimitHasPassed)
{
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.ReadGreeting()) << lane.Error();
    // Half a login is as good as none.
    ASSERT_TRUE(lane.Send("KVTClientX\x1E" + lane.ChallengeAnswerHex()));
    EXPECT_EQ(lane.Socket().NextFrame(500), "") << "answered before the time limit";
    EXPECT_EQ(lane.Socket().NextFrame(5000), kFailed2002);
    EXPECT_TRUE(lane.Socket().WaitClosed(5000));
    // The logged copy of 2002 reads as a warning.
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog("Login Failed! -- Disconnecting."));
    const std::string log = CTestServerEnvironment::LogText();
    for (size_t at = log.find("Login Failed!"); at != std::string::npos; at = log.find("Login Failed!", at + 1)) {
        const std::string before = log.substr(at - 60, 60);
        EXPECT_NE(before.find("<CmdStatus>Warning</CmdStatus>"), std::string::npos) << before;
    }
}

TEST_F(ClientLoginTest, PreLoginTextWithoutAnEndIsCut)
{
    m_Limits.m_LoginTimeLimitMs = 20000;
    StartServer();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.ReadGreeting()) << lane.Error();
    lane.Send(std::string(40000, 'x'));
    EXPECT_EQ(lane.Socket().NextFrame(10000), kFailed2002) << "long before the time limit";
}

TEST_F(ClientLoginTest, GoingOffLineBeforeOrDuringTheLoginAnswers2003Only)
{
    CTestLane during;
    ASSERT_TRUE(during.Connect(Port()));
    ASSERT_TRUE(during.ReadGreeting()) << during.Error();
    m_Server->SetGoingOffLine(1);
    EXPECT_EQ(during.Socket().NextFrame(5000), kGoingOffLine2003);
    EXPECT_TRUE(during.Socket().WaitClosed(5000));
    EXPECT_EQ(during.Socket().Pending(), "");

    CTestLane before;
    ASSERT_TRUE(before.Connect(Port()));
    EXPECT_EQ(before.Socket().NextFrame(5000), kGoingOffLine2003) << "no greeting";
    EXPECT_TRUE(before.Socket().WaitClosed(5000));
    EXPECT_EQ(before.Socket().Pending(), "");
}

TEST_F(ClientLoginTest, AtCapacityALaneIsGreetedAndARightLoginIsRefusedWith2006)
{
    ASSERT_EQ(m_Server->SetMaxConnections(1), 0);
    CTestLane first;
    ASSERT_TRUE(first.Connect(Port()));
    ASSERT_TRUE(first.LogIn()) << first.Error();

    CTestLane full;
    EXPECT_EQ(LoginReply([](CTestLane&, CTestLane::LoginOptions&) {}, full), kRefused2006);
    EXPECT_TRUE(full.Socket().WaitClosed(5000));
    // The refused connection's thread ends just after its socket closes.
    WaitUntil([&] { return m_Server->ConnectionCount() == 1; }, 5000);
    ASSERT_EQ(m_Server->ConnectionCount(), 1);

    CTestLane wrong;
    EXPECT_EQ(LoginReply([](CTestLane& l, CTestLane::LoginOptions& o) { o.answerHex = FlipFirstDigit(l.ChallengeAnswerHex()); },
                         wrong),
              kAnswer2010);
}

TEST_F(ClientLoginTest, SocketsThatNeverLogInMakeRoomAndTakeNoLanesPlace)
{
    m_Limits.m_LoginTimeLimitMs = 20000;
    StartServer();
    ASSERT_EQ(m_Server->SetMaxConnections(2), 0);
    ASSERT_EQ(m_Server->SetWaitingBudget(3), 0);
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port(), "127.0.0.7"));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();

    // Silent sockets from two addresses, more than the budget.
    std::vector<std::unique_ptr<CTestLane>> silent;
    auto open = [&](const char* source) {
        silent.push_back(std::make_unique<CTestLane>());
        return silent.back()->Connect(Port(), source) && silent.back()->ReadGreeting();
    };
    auto closedOutright = [&](size_t which) {
        return silent[which]->Socket().WaitClosed(5000) && silent[which]->Socket().Pending().empty();
    };
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"})
        ASSERT_TRUE(open(source)) << silent.back()->Error();
    // .2 opened the most: its oldest two made room, without a word (no 2002).
    for (size_t gone : {0u, 1u})
        EXPECT_TRUE(closedOutright(gone)) << gone;
    EXPECT_EQ(m_Server->WaitingCount(), 3);

    // A new lane still gets in, and the lane that had logged in was never touched.
    CTestLane next;
    ASSERT_TRUE(next.Connect(Port(), "127.0.0.8"));
    ASSERT_TRUE(next.LogIn()) << next.Error();
    EXPECT_TRUE(closedOutright(3)) << "the last of .2 gave way to it, not the oldest (.3)";
    ASSERT_TRUE(lane.Send("\x03"));
    EXPECT_NE(lane.Socket().NextFrame(5000), "") << "still served";
    EXPECT_FALSE(lane.Socket().PeerClosed());
    EXPECT_EQ(m_Server->AdmittedCount(), 2);

    // One that has begun its answer keeps its place, however old: the silent ones of
    // .3 make room before it.
    ASSERT_TRUE(silent[2]->Send("00"));
    ASSERT_TRUE(open("127.0.0.3")) << silent.back()->Error();
    ASSERT_TRUE(open("127.0.0.3")) << silent.back()->Error();
    EXPECT_TRUE(closedOutright(4));
    EXPECT_FALSE(silent[2]->Socket().WaitClosed(200)) << "the one that answered gave way";
    EXPECT_FALSE(silent[5]->Socket().WaitClosed(0));
    EXPECT_EQ(m_Server->WaitingCount(), 3);
}

// The limit full, a login is refused only while no lane may give way: a stalled frame
// gives way first, then the oldest of an address holding more than its share, then a
// lane quiet long enough since its login; a lane with a request in the table never does.
TEST_F(ClientLoginTest, AtCapacityALaneNotAtWorkGivesWayAndOneWithARequestNever)
{
    m_Limits.m_StalledFrameMs = 300;
    m_Limits.m_QuietLoginMs = 3000;
    m_Limits.m_LoginsPerAddress = 1;
    m_Server.reset();
    StartServer();
    ASSERT_EQ(m_Server->SetMaxConnections(2), 0);
    auto logIn = [&](CTestLane& lane, const std::string& source) {
        return lane.Connect(Port(), source) && lane.LogIn("", 5000);
    };
    auto toldToGo = [](CTestLane& lane) {
        return lane.Socket().NextFrame(5000) == kDisconnect2004 && lane.Socket().WaitClosed(5000);
    };
    CTestLane atWork, stalled, fresh, late, next, twin, other;
    ASSERT_TRUE(logIn(atWork, "127.0.0.61")) << atWork.Error();
    ASSERT_TRUE(atWork.Send(atWork.EncryptedRequest("Work", CTestLane::BalanceRequestText())));
    ASSERT_NE(atWork.Socket().NextFrame(5000).find("Queued:"), std::string::npos);
    ASSERT_TRUE(logIn(stalled, "127.0.0.62")) << stalled.Error();
    ASSERT_TRUE(stalled.Send("abc"));
    platform::SleepMs(500);

    ASSERT_TRUE(logIn(fresh, "127.0.0.63")) << fresh.Error();
    EXPECT_TRUE(toldToGo(stalled)) << "the stalled frame gives way";
    // The lane at work and a lane logged in a moment ago: nobody gives way.
    EXPECT_EQ(LoginReply([](CTestLane&, CTestLane::LoginOptions&) {}, late), kRefused2006);

    platform::SleepMs(3200);
    ASSERT_TRUE(logIn(next, "127.0.0.64")) << next.Error();
    EXPECT_TRUE(toldToGo(fresh)) << "quiet since its login, it gives way";

    // Two lanes behind one address hold more than its share of one.
    ASSERT_EQ(m_Server->SetMaxConnections(3), 0);
    ASSERT_TRUE(logIn(twin, "127.0.0.64")) << twin.Error();
    ASSERT_TRUE(logIn(other, "127.0.0.65")) << other.Error();
    EXPECT_TRUE(toldToGo(next)) << "the oldest of the address holding several gives way";

    ASSERT_TRUE(atWork.Send("\x03"));
    EXPECT_NE(atWork.Socket().NextFrame(5000), "") << "the lane at work is still served";
    EXPECT_FALSE(atWork.Socket().PeerClosed());
    EXPECT_EQ(m_Server->AdmittedCount(), 3);
}

// With the product's times (none): the lane longest since its last request that went
// to the host, or since its login, gives way, however young; a cancel reaches no host
// and is no work; 2006 only once every lane has a request in the table.
TEST_F(ClientLoginTest, AtCapacityTheLaneLongestWithoutAHostRequestGivesWayAndACancelIsNoWork)
{
    m_Limits.m_QuietLoginMs = 0;
    m_Server.reset();
    StartServer();
    ASSERT_EQ(m_Server->SetMaxConnections(3), 0);
    auto logIn = [&](CTestLane& lane, const std::string& source) {
        const bool in = lane.Connect(Port(), source) && lane.LogIn("", 5000);
        // Apart in time from the next one.
        platform::SleepMs(30);
        return in;
    };
    auto toldToGo = [](CTestLane& lane) {
        return lane.Socket().NextFrame(5000) == kDisconnect2004 && lane.Socket().WaitClosed(5000);
    };
    // The acknowledgement goes out just before the record is in the table: wait for it.
    auto work = [this](CTestLane& lane, const std::string& header) {
        return lane.Send(lane.EncryptedRequest(header, CTestLane::BalanceRequestText())) &&
               lane.Socket().NextFrame(5000).find("Queued:") != std::string::npos && WaitUntil([this, &header] {
                   CTransactionRecordList all;
                   Transactions().SnapshotAll(all);
                   for (const auto& r : all)
                       if (r.m_Header == header)
                           return true;
                   return false;
               });
    };
    CTestLane first, second, third, n1, n2, n3, n4;
    ASSERT_TRUE(logIn(first, "127.0.0.81")) << first.Error();
    ASSERT_TRUE(logIn(second, "127.0.0.82")) << second.Error();
    ASSERT_TRUE(logIn(third, "127.0.0.83")) << third.Error();
    // The first lane's request goes to the host and is answered: it is the last of
    // the three to have worked.
    ASSERT_TRUE(work(first, "First"));
    CTransactionRecordList records;
    Transactions().SnapshotAll(records);
    ASSERT_EQ(records.size(), 1u);
    records.front().m_State = CTransactionRecord::StateDone;
    ASSERT_TRUE(Transactions().Update(records.front().m_Key, records.front()));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 0; }));
    // The second one's cancel stays in the table.
    ASSERT_TRUE(second.Send(CTestLane::CancelRequest("Stop")));
    ASSERT_TRUE(WaitUntil([this] { return Transactions().Count() == 1; }));
    platform::SleepMs(30);

    ASSERT_TRUE(logIn(n1, "127.0.0.84")) << n1.Error();
    // The processing thread's part: the cancel is done (its lane's drain waits for it).
    Transactions().SnapshotAll(records);
    ASSERT_EQ(records.size(), 1u);
    records.front().m_State = CTransactionRecord::StateDone;
    ASSERT_TRUE(Transactions().Update(records.front().m_Key, records.front()));
    EXPECT_TRUE(toldToGo(second)) << "a cancel in the table is no work";
    ASSERT_TRUE(work(n1, "N1"));
    ASSERT_TRUE(logIn(n2, "127.0.0.85")) << n2.Error();
    EXPECT_TRUE(toldToGo(third)) << "longest without a host request, though not the oldest login";
    ASSERT_TRUE(work(n2, "N2"));
    ASSERT_TRUE(logIn(n3, "127.0.0.86")) << n3.Error();
    EXPECT_TRUE(toldToGo(first)) << "not at work, it gives way however recent its request";
    ASSERT_TRUE(work(n3, "N3"));

    EXPECT_EQ(LoginReply([](CTestLane&, CTestLane::LoginOptions&) {}, n4), kRefused2006)
        << "every lane has a request in the table";
    for (CTestLane* lane : {&n1, &n2, &n3}) {
        ASSERT_TRUE(lane->Send("\x03"));
        EXPECT_NE(lane->Socket().NextFrame(5000), "") << "still served";
        EXPECT_FALSE(lane->Socket().PeerClosed());
    }
}

TEST_F(ClientLoginTest, ARequestThatDoesNotEndInTimeDropsTheLane)
{
    m_Limits.m_FrameLimitMs = 1000;
    m_Server.reset();
    StartServer();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    // A byte now and then keeps the line busy but never ends the frame.
    const uint64_t start = platform::TickCount();
    std::string frame;
    for (int i = 0; i < 30 && frame.empty(); ++i) {
        lane.Send("x");
        frame = lane.Socket().NextFrame(200);
    }
    EXPECT_EQ(frame, kDisconnect2004);
    EXPECT_TRUE(lane.Socket().WaitClosed(5000));
    EXPECT_LT(platform::TickCount() - start, 4000u);
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("not completed within 1 s: disconnecting"));
}

TEST_F(ClientLoginTest, APeerHeardFromOftenHasItsPreLoginLinesCountedUntilItLogsIn)
{
    m_Limits.m_PreLoginLogAllowed = 1;
    m_Limits.m_PreLoginLogWindowMs = 60000;
    StartServer();
    const std::string peer = "127.0.0.44";
    auto countIn = [](const std::string& log, const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // The first connection of the window is logged in full; the next ones are held.
    CTestLane first, gone, proved;
    ASSERT_TRUE(first.Connect(Port(), peer));
    ASSERT_TRUE(first.ReadGreeting()) << first.Error();
    ASSERT_TRUE(gone.Connect(Port(), peer));
    ASSERT_TRUE(gone.ReadGreeting()) << gone.Error();
    ASSERT_TRUE(gone.Send("x"));
    gone.Socket().Close();
    // Logging in proves nothing (the login key is no secret); one that sends a valid
    // request is a lane at work: its held lines are logged after all.
    ASSERT_TRUE(proved.Connect(Port(), peer));
    ASSERT_TRUE(proved.LogIn()) << proved.Error();
    ASSERT_TRUE(proved.Send(proved.EncryptedRequest("Proved", CTestLane::BalanceRequestText())));
    ASSERT_NE(proved.Socket().NextFrame(5000).find("Queued:"), std::string::npos);
    first.Socket().Close();
    proved.Socket().Close();

    m_Server.reset();
    const std::string summary =
        "Pre-login lines from " + peer +
        " not logged: 3 lines of 1 connections that did not log in or sent no valid request";
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog(summary)) << CTestServerEnvironment::LogText();
    const std::string log = CTestServerEnvironment::LogText();
    EXPECT_EQ(countIn(log, "Socket Connect from " + peer + ":"), 2u);
    EXPECT_EQ(countIn(log, summary), 1u);
    // The first's greeting and its 2002, the proved lane's greeting, its 2000 and its
    // acknowledgement.
    EXPECT_EQ(countIn(log, " sent to " + peer + ":"), 5u);
}

TEST_F(ClientLoginTest, AChallengeThatCannotBeEncryptedIsRefusedNeverAccepted)
{
    g_CryptoKeyStore.Stop();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    std::string frame = lane.Socket().NextFrame(5000);
    if (frame != kFailed2002) {
        // A greeting went out: echoing its clear challenge must not log in.
        CLaneFrame greeting = CTestLane::ParseFrame(frame);
        ASSERT_TRUE(greeting.valid);
        std::string text = CTestLane::Element(greeting.text, "TextResponse");
        std::string challenge = text.substr(text.find('\x1E') + 1, 32);
        lane.Send("KVTClientX" + kRS + challenge + kUS + "\x11" + std::string(32, 'A') + "\x12\x03");
        frame = lane.Socket().NextFrame(5000);
    }
    EXPECT_EQ(frame, kFailed2002);
    EXPECT_TRUE(lane.Socket().WaitClosed(5000));
    ASSERT_TRUE(g_CryptoKeyStore.Start());
    bool logged = false;
    for (int i = 0; i < 250 && !logged; ++i, platform::SleepMs(20)) {
        const std::string log = CTestServerEnvironment::LogText();
        logged = log.find("Encryption failed on Random Block!!!") != std::string::npos ||
                 log.find("Random Buffer Generator Failed!!!") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(ClientLoginTest, ALoggedInLaneHearsGoingOffLineThenDisconnecting)
{
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    m_Server->SetGoingOffLine(1);
    EXPECT_EQ(lane.Socket().NextFrame(5000), kGoingOffLine2003);
    EXPECT_EQ(lane.Socket().NextFrame(5000), kDisconnect2004);
    EXPECT_TRUE(lane.Socket().WaitClosed(5000));
}

TEST_F(ClientLoginTest, AnIdleLaneWithNothingOutstandingIsDisconnected)
{
    m_Limits.m_IdleLimitSeconds = 1;
    StartServer();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(Port()));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    EXPECT_EQ(lane.Socket().NextFrame(6000), kDisconnect2004);
    EXPECT_TRUE(lane.Socket().WaitClosed(5000));
}

TEST_F(ClientLoginTest, TheServersEndTellsEveryConnectionAndWaitsForIt)
{
    CTestLane a, b;
    ASSERT_TRUE(a.Connect(Port()));
    ASSERT_TRUE(a.LogIn()) << a.Error();
    ASSERT_TRUE(b.Connect(Port()));
    ASSERT_TRUE(b.ReadGreeting());
    m_Server.reset();
    // Both heard the news before the server object was gone.
    EXPECT_NE(a.Socket().ReadFor(100).find(kGoingOffLine2003), std::string::npos);
    EXPECT_NE(b.Socket().ReadFor(100).find(kGoingOffLine2003), std::string::npos);
}

} // namespace
