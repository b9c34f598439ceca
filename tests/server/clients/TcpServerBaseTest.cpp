#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "server/clients/CTcpConnectionBase.h"
#include "server/clients/CTcpServerBase.h"
#include "tests/support/CTestTcpClient.h"
#include "tests/support/WaitUntil.h"

namespace {

// Echo connection: greets, then echoes each piece until the peer closes; records what
// the kit tells it.
class CEchoConnection : public CTcpConnectionBase {
public:
    // The parameter type also declares CEchoServer, which is defined only further down. That is
    // why both handlers are defined outside the class, after the server's members are known.
    explicit CEchoConnection(struct CEchoServer* server) : m_Owner(server) {}
    void HandleSession() override;
    void HandleRefusedSession() override;

private:
    struct CEchoServer* m_Owner;
};

struct CEchoServer : CTcpServerBase {
    // The wait has to happen in this destructor, because once it ends the counters, the lock and
    // the event that running handlers use are gone. Going off line first makes each echo loop
    // leave after its current one-second receive. A refused handler can hold the wait for as long
    // as its own event wait lasts.
    ~CEchoServer() override
    {
        SetGoingOffLine(1);
        StopAccepting();
        while (ConnectionCount() > 0)
            platform::SleepMs(10);
    }
    CTcpConnectionBase* CreateConnection() override { return new CEchoConnection(this); }
    void ReleaseConnection(CTcpConnectionBase* connection) override
    {
        ++m_Released;
        delete connection;
    }

    // Guards m_Numbers and m_Peers, which sessions append to from their own threads. The counters
    // below are atomic and need no lock.
    std::mutex m_Lock;
    std::vector<int> m_Numbers;
    std::vector<std::string> m_Peers;
    std::atomic<int> m_Sessions{0};
    std::atomic<int> m_Refused{0};
    std::atomic<int> m_Released{0};
    // Starts set, so a refused handler normally returns right after its greeting. It has to stay
    // set after a wait, because the flood test frees two waiting handlers with a single Set.
    platform::Event m_ReleaseRefused{true, true};
};

void CEchoConnection::HandleSession()
{
    {
        // Everything is recorded before the greeting goes out, so a test that has read "hello"
        // already finds the number, the peer and the session count. The lock is dropped before
        // Send, so a slow peer cannot hold up the other sessions.
        std::lock_guard<std::mutex> guard(m_Owner->m_Lock);
        m_Owner->m_Numbers.push_back(SocketHandle());
        m_Owner->m_Peers.push_back(PeerAddress());
    }
    ++m_Owner->m_Sessions;
    Send("hello\x03");
    char buffer[256];
    while (!m_Owner->GoingOffLine()) {
        int n = Receive(buffer, sizeof buffer, 1);
        // The whole received piece must equal "admit", which has no end byte. It is recognised
        // only when those five bytes arrive on their own; other data is echoed in pieces of up to
        // 256 bytes.
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == "admit") {
            static const char* const results[] = {"admitted\x03", "capacity\x03", "gave way\x03"};
            // The result of Admit is used directly as the index: 0 is admitted, 1 is at capacity,
            // 2 means the connection gave way.
            Send(results[Admit()]);
        } else if (n > 0) {
            Send(std::string(buffer, static_cast<size_t>(n)));
        } else if (!IsConnected()) {
            // No data means either a quiet second or a lost peer, and only the connection test
            // tells them apart. A client that is merely silent keeps its session.
            break;
        }
    }
}

void CEchoConnection::HandleRefusedSession()
{
    ++m_Owner->m_Refused;
    Send("full\x03");
    // Tests that need a refusal to stay live clear the release event first.
    m_Owner->m_ReleaseRefused.Wait(10000);
}

// A connection that takes one of the limited places, as a lane's login does.
void Admit(CTestTcpClient& client, unsigned short port, const std::string& source = "")
{
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
    // on with its next statement.
    ASSERT_TRUE(client.Connect(port, "127.0.0.1", source));
    ASSERT_EQ(client.NextFrame(5000), "hello\x03");
    ASSERT_TRUE(client.Send("admit"));
    ASSERT_EQ(client.NextFrame(5000), "admitted\x03");
}

class TcpServerBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_Server.SetMaxConnections(5), 0);
        // Port 0 lets the system choose a free port, so tests do not collide on a fixed one.
        // ListeningPort must then report the real number, which the clients connect to.
        ASSERT_EQ(m_Server.Listen(0, 5, "127.0.0.1"), 0);
        ASSERT_NE(m_Server.ListeningPort(), 0);
        ASSERT_EQ(m_Server.StartAccepting(), 0);
    }
    CEchoServer m_Server;
};

TEST(TcpServerBaseLimits, ConnectionLimitAcceptsOnlyOneTo32000)
{
    CEchoServer server;
    struct Case { int limit; int result; };
    for (Case c : {Case{0, -1}, Case{-5, -1}, Case{32001, -1}, Case{1, 0}, Case{32000, 0}, Case{200, 0}})
        EXPECT_EQ(server.SetMaxConnections(c.limit), c.result) << c.limit;
    EXPECT_EQ(server.MaxConnections(), 200);
    struct Budget { int budget; int result; };
    for (Budget b : {Budget{0, -1}, Budget{-1, -1}, Budget{32001, -1}, Budget{32000, 0}, Budget{1, 0}})
        EXPECT_EQ(server.SetWaitingBudget(b.budget), b.result) << b.budget;
}

TEST(TcpServerBaseLimits, ListenFailsWithBindResultOnAPortInUseAndAcceptNeedsAListener)
{
    CEchoServer first;
    ASSERT_EQ(first.Listen(0, 5, "127.0.0.1"), 0);
    CEchoServer second;
    // Result 1 covers both refused starts in this test: no listener yet, and an accept thread that
    // is already running.
    EXPECT_EQ(second.StartAccepting(), 1);
    EXPECT_EQ(second.Listen(first.ListeningPort(), 5, "127.0.0.1"), 3);
    EXPECT_EQ(first.StartAccepting(), 0);
    EXPECT_EQ(first.StartAccepting(), 1) << "already running";
}

TEST(TcpServerBaseLimits, ARestartedServerTakesItsPortBackWhileOldConnectionsLinger)
{
    unsigned short port = 0;
    {
        // The inner scope makes the first server finish its shutdown before the second one asks
        // for the same port. The clients are declared after the server and so are destroyed before
        // it.
        CEchoServer first;
        ASSERT_EQ(first.SetMaxConnections(1), 0);
        ASSERT_EQ(first.Listen(0, 5, "127.0.0.1"), 0);
        ASSERT_EQ(first.StartAccepting(), 0);
        port = first.ListeningPort();
        CTestTcpClient held, refused;
        Admit(held, port);
        // The server closes this one first, so its end of it lingers in TIME_WAIT.
        ASSERT_TRUE(refused.Connect(port));
        ASSERT_EQ(refused.NextFrame(5000), "full\x03");
        ASSERT_TRUE(refused.WaitClosed(5000));
    }
    CEchoServer second;
    // Unless the listening socket allows address reuse, the bind would fail here while an old
    // connection on this port is still in TIME_WAIT.
    EXPECT_EQ(second.Listen(port, 5, "127.0.0.1"), 0);
}

TEST_F(TcpServerBaseTest, ServesAConnectionOnItsOwnThreadAndEchoesWholeTexts)
{
    CTestTcpClient client;
    ASSERT_TRUE(client.Connect(m_Server.ListeningPort()));
    EXPECT_EQ(client.NextFrame(5000), "hello\x03");
    // A text larger than one socket buffer still goes out whole.
    std::string big(300000, 'x');
    // The only end byte comes last, so the frame is complete only after all 300001 bytes are back.
    // With a 256-byte buffer that takes the echo loop at least 1172 receives and sends.
    big += '\x03';
    ASSERT_TRUE(client.Send(big));
    EXPECT_EQ(client.NextFrame(10000), big);
    EXPECT_TRUE(WaitUntil([&] { return m_Server.ConnectionCount() == 1; }));
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return m_Server.ConnectionCount() == 0; }));
    // Read without a further wait, so the base must release the connection object before the count
    // drops to zero.
    EXPECT_EQ(m_Server.m_Released.load(), 1);
    std::lock_guard<std::mutex> guard(m_Server.m_Lock);
    EXPECT_EQ(m_Server.m_Peers.at(0), "127.0.0.1");
}

TEST_F(TcpServerBaseTest, ConnectionNumbersNeverRepeatAlthoughDescriptorsAre)
{
    for (int i = 0; i < 30; ++i) {
        CTestTcpClient client;
        ASSERT_TRUE(client.Connect(m_Server.ListeningPort()));
        ASSERT_EQ(client.NextFrame(5000), "hello\x03");
        client.Close();
        // Waiting until the server has let go of the connection frees its descriptor, which the
        // system can then hand out again for the next one. Without the wait the rounds could
        // overlap and get different descriptors, and the test would prove little.
        ASSERT_TRUE(WaitUntil([&] { return m_Server.ConnectionCount() == 0; }));
    }
    CEchoServer restarted;
    ASSERT_EQ(restarted.Listen(0, 5, "127.0.0.1"), 0);
    ASSERT_EQ(restarted.StartAccepting(), 0);
    CTestTcpClient client;
    ASSERT_TRUE(client.Connect(restarted.ListeningPort()));
    ASSERT_EQ(client.NextFrame(5000), "hello\x03");

    std::set<int> seen;
    std::lock_guard<std::mutex> guard(m_Server.m_Lock);
    for (int n : m_Server.m_Numbers)
        EXPECT_TRUE(seen.insert(n).second) << n;
    std::lock_guard<std::mutex> guard2(restarted.m_Lock);
    // The numbers must be unique across servers in the same process, not just within one, so the
    // new server's first number is checked against the same set.
    EXPECT_TRUE(seen.insert(restarted.m_Numbers.at(0)).second) << "a new server repeats a number";
}

TEST_F(TcpServerBaseTest, AtCapacityTheRefusedHandlerRunsAndCountsAsLive)
{
    ASSERT_EQ(m_Server.SetMaxConnections(2), 0);
    CTestTcpClient a, b, c, waiting;
    Admit(a, m_Server.ListeningPort());
    // A connection that has not been admitted takes no place.
    ASSERT_TRUE(waiting.Connect(m_Server.ListeningPort()));
    ASSERT_EQ(waiting.NextFrame(5000), "hello\x03");
    Admit(b, m_Server.ListeningPort());
    ASSERT_TRUE(c.Connect(m_Server.ListeningPort()));
    EXPECT_EQ(c.NextFrame(5000), "full\x03");
    EXPECT_TRUE(c.WaitClosed(5000)) << "the kit closes the socket after the handler";
    EXPECT_EQ(m_Server.m_Refused.load(), 1);
    // The three sessions are a, waiting and b. The refused c ran the other handler and is not
    // among them.
    EXPECT_EQ(m_Server.m_Sessions.load(), 3);
    // One that was waiting while the places filled up is told so when it asks.
    ASSERT_TRUE(waiting.Send("admit"));
    EXPECT_EQ(waiting.NextFrame(5000), "capacity\x03");

    // Once one leaves, the next connection is served again.
    a.Close();
    // The server notices the close on its own thread. Connecting d before the admitted count has
    // dropped could still meet a full server.
    ASSERT_TRUE(WaitUntil([&] { return m_Server.AdmittedCount() == 1; }));
    CTestTcpClient d;
    Admit(d, m_Server.ListeningPort());
}

TEST_F(TcpServerBaseTest, AWaitingConnectionOfTheAddressThatOpenedTheMostLatelyGivesWayAndOneThatAnsweredNever)
{
    ASSERT_EQ(m_Server.SetMaxConnections(3), 0);
    ASSERT_EQ(m_Server.SetWaitingBudget(3), 0);
    const unsigned short port = m_Server.ListeningPort();
    CTestTcpClient admitted1, admitted2;
    Admit(admitted1, port, "127.0.0.9");
    Admit(admitted2, port, "127.0.0.8");

    struct Arrival {
        const char* name;
        const char* source;
        const char* givesWay; // the waiting connection that must close, or none
        bool answers = false; // sends something after its greeting
    };
    // Once the budget of three is full, the address that opened the most connections
    // gives way (ties: the oldest), not the one holding the most: after w3, .3 holds
    // two and .2 one, but .2 opened three. x1 answers and keeps its place.
    const std::vector<Arrival> arrivals = {
        {"w1", "127.0.0.2", nullptr}, {"w2", "127.0.0.2", nullptr}, {"x1", "127.0.0.3", nullptr, true},
        {"x2", "127.0.0.3", "w1"},    {"w3", "127.0.0.2", "w2"},    {"y1", "127.0.0.4", "w3"},
        {"y2", "127.0.0.4", "x2"},
    };
    std::map<std::string, std::unique_ptr<CTestTcpClient>> open;
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.name);
        auto client = std::make_unique<CTestTcpClient>();
        ASSERT_TRUE(client->Connect(port, "127.0.0.1", a.source));
        ASSERT_EQ(client->NextFrame(5000), "hello\x03") << "every new connection is greeted";
        if (a.answers) {
            ASSERT_TRUE(client->Send("ping\x03"));
            ASSERT_EQ(client->NextFrame(5000), "ping\x03");
        }
        if (a.givesWay != nullptr) {
            CTestTcpClient& gone = *open.at(a.givesWay);
            EXPECT_TRUE(gone.WaitClosed(5000));
            EXPECT_EQ(gone.Pending(), "") << a.givesWay << " is closed outright";
            open.erase(a.givesWay);
        }
        for (auto& [name, other] : open)
            EXPECT_FALSE(other->WaitClosed(0)) << name << " was closed";
        open[a.name] = std::move(client);
    }
    EXPECT_EQ(m_Server.WaitingCount(), 3);
    // The admitted connections were never picked and still answer.
    for (CTestTcpClient* c : {&admitted1, &admitted2}) {
        ASSERT_TRUE(c->Send("ping\x03"));
        EXPECT_EQ(c->NextFrame(5000), "ping\x03");
    }
    ASSERT_TRUE(open.at("x1")->Send("admit"));
    EXPECT_EQ(open.at("x1")->NextFrame(5000), "admitted\x03");
    ASSERT_TRUE(open.at("y1")->Send("admit"));
    EXPECT_EQ(open.at("y1")->NextFrame(5000), "capacity\x03");
    EXPECT_EQ(m_Server.WaitingCount(), 2);
}

TEST_F(TcpServerBaseTest, AWaitingConnectionWhoseAddressOpenedNoneLatelyStillGivesWay)
{
    ASSERT_EQ(m_Server.SetWaitingBudget(1), 0);
    CTestTcpClient old, next;
    ASSERT_TRUE(old.Connect(m_Server.ListeningPort(), "127.0.0.1", "127.0.0.2"));
    ASSERT_EQ(old.NextFrame(5000), "hello\x03");
    // Past both windows of "lately".
    platform::SleepMs(4100);
    ASSERT_TRUE(next.Connect(m_Server.ListeningPort(), "127.0.0.1", "127.0.0.3"));
    ASSERT_EQ(next.NextFrame(5000), "hello\x03");
    EXPECT_TRUE(old.WaitClosed(5000));
    EXPECT_EQ(m_Server.WaitingCount(), 1);
}

TEST_F(TcpServerBaseTest, BeyondTheThreadCapANewcomerWaitsForAThreadToEndAndIsThenGreeted)
{
    ASSERT_EQ(m_Server.SetMaxConnections(1), 0);
    ASSERT_EQ(m_Server.SetWaitingBudget(1), 0);
    m_Server.m_ReleaseRefused.Reset();
    CTestTcpClient a, b, c, d;
    Admit(a, m_Server.ListeningPort());
    ASSERT_TRUE(b.Connect(m_Server.ListeningPort()));
    EXPECT_EQ(b.NextFrame(5000), "full\x03");
    // b gives way to c, but its handler holds on: its thread is still live.
    ASSERT_TRUE(c.Connect(m_Server.ListeningPort()));
    EXPECT_EQ(c.NextFrame(5000), "full\x03");
    EXPECT_TRUE(b.WaitClosed(5000));
    ASSERT_EQ(m_Server.ConnectionCount(), 3);

    // The admitted place and two budgets of threads are live: d gets no thread yet,
    // but it is not closed either.
    ASSERT_TRUE(d.Connect(m_Server.ListeningPort()));
    EXPECT_EQ(d.NextFrame(500), "");
    EXPECT_FALSE(d.PeerClosed());
    EXPECT_EQ(m_Server.m_Refused.load(), 2);

    m_Server.m_ReleaseRefused.Set();
    EXPECT_EQ(d.NextFrame(5000), "full\x03") << "served once a thread ended";
    EXPECT_TRUE(c.WaitClosed(5000)) << "c gave way to d";
    EXPECT_EQ(m_Server.m_Refused.load(), 3);
    EXPECT_TRUE(WaitUntil([&] { return m_Server.ConnectionCount() == 1; }));
}

TEST_F(TcpServerBaseTest, AcceptedSocketsLeaveTheDescriptorReserveFree)
{
    // A soft limit close enough that connections reach the reserve.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, which shows how many are in use already. The limit
    // set below is relative to that number.
    const int lowest = ::dup(STDIN_FILENO);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit low = saved;
    // About 60 descriptors remain, 20 of them reserved. At two per connection the other 40 serve
    // about 20 connections, so the loop's 40 tries are enough to reach the reserve and the final
    // check for at least 10 leaves slack.
    low.rlim_cur = static_cast<rlim_t>(lowest + 60);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    m_Server.SetDescriptorReserve(20);

    // Each connection served takes two descriptors here: the test's and the server's.
    std::vector<std::unique_ptr<CTestTcpClient>> served;
    bool closedAtOnce = false;
    for (int i = 0; i < 40 && !closedAtOnce; ++i) {
        auto client = std::make_unique<CTestTcpClient>();
        if (!client->Connect(m_Server.ListeningPort()))
            break;
        // A served client is kept open so that its descriptors stay used. One closed without a
        // byte is what the test looks for, and it ends the loop.
        if (client->NextFrame(5000) == "hello\x03")
            served.push_back(std::move(client));
        else
            closedAtOnce = client->PeerClosed() && client->Pending().empty();
    }
    // Taken while all served clients are still open, since clearing them first would free
    // descriptors and hide a used-up reserve.
    const int spare = ::dup(STDIN_FILENO);
    if (spare >= 0)
        ::close(spare);
    // Counted before the clients go, and judged only after the old limit is back. No ASSERT stands
    // between lowering and restoring the limit, because an early return would leave later tests in
    // this process with the low one.
    const size_t servedCount = served.size();
    served.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(closedAtOnce) << "a socket near the limit was served";
    EXPECT_GE(servedCount, 10u);
    EXPECT_GE(spare, 0) << "the reserve was used up";
}

// Records what the kit's receive, connection test and send report as a peer sends a
// few bytes and then resets the connection.
struct CProbeServer : CTcpServerBase {
    struct CConn : CTcpConnectionBase {
        explicit CConn(CProbeServer* owner) : m_Owner(owner) {}
        void HandleRefusedSession() override {}
        void HandleSession() override
        {
            char buffer[64];
            m_Owner->quiet = Receive(buffer, sizeof buffer, 1);
            Send("go\x03");
            m_Owner->dataArrived.Wait(5000);
            // Tested before the receive on purpose: if the connection test consumed bytes, the
            // next Receive would return fewer than the three that were sent.
            m_Owner->connectedWithData = IsConnected();
            m_Owner->seenData = Receive(buffer, sizeof buffer, 1);
            // Allows up to about five seconds (500 times 10 ms) for the reset to be noticed.
            for (int i = 0; i < 500 && IsConnected(); ++i)
                platform::SleepMs(10);
            m_Owner->connectedAfterClose = IsConnected();
            m_Owner->receiveAfterClose = Receive(buffer, sizeof buffer, 1);
            m_Owner->sendAfterClose = Send(std::string(100000, 'z'));
            // Set last, because the test reads the recorded values as soon as this event is set.
            m_Owner->done.Set();
        }
        CProbeServer* m_Owner;
    };
    ~CProbeServer() override
    {
        StopAccepting();
        while (ConnectionCount() > 0)
            platform::SleepMs(10);
    }
    CTcpConnectionBase* CreateConnection() override { return new CConn(this); }
    void ReleaseConnection(CTcpConnectionBase* c) override { delete c; }
    // quiet, seenData, sendAfterClose and both flags start at values the test would reject, so a
    // step that never ran shows up as a failure.
    std::atomic<int> quiet{-2}, seenData{0}, receiveAfterClose{-2}, sendAfterClose{0};
    std::atomic<bool> connectedWithData{false}, connectedAfterClose{true};
    platform::Event dataArrived{true};
    platform::Event done{true};
};

TEST(TcpConnectionBase, ReceiveTimesOutWithZeroIsConnectedConsumesNothingAndSendFailsAfterReset)
{
    CProbeServer probe;
    ASSERT_EQ(probe.Listen(0, 5, "127.0.0.1"), 0);
    ASSERT_EQ(probe.StartAccepting(), 0);
    // A peer that is gone must not end the process through SIGPIPE.
    auto previous = std::signal(SIGPIPE, SIG_DFL);

    CTestTcpClient client;
    ASSERT_TRUE(client.Connect(probe.ListeningPort()));
    ASSERT_EQ(client.NextFrame(5000), "go\x03");
    ASSERT_TRUE(client.Send("abc"));
    // The first pause lets "abc" reach the server before the handler is told to look. The second
    // lets the handler read it before the connection is reset, since a reset can discard unread
    // data.
    platform::SleepMs(100);
    probe.dataArrived.Set();
    platform::SleepMs(200);
    client.Close(true);
    ASSERT_TRUE(probe.done.Wait(10000));
    std::signal(SIGPIPE, previous);

    EXPECT_EQ(probe.quiet.load(), 0) << "nothing came within the second";
    EXPECT_TRUE(probe.connectedWithData.load());
    EXPECT_EQ(probe.seenData.load(), 3) << "the connection test ate data";
    EXPECT_FALSE(probe.connectedAfterClose.load());
    EXPECT_LE(probe.receiveAfterClose.load(), 0);
    EXPECT_EQ(probe.sendAfterClose.load(), -1);
}

TEST_F(TcpServerBaseTest, StopAcceptingEndsTheAcceptThreadPromptlyAndServesNoMore)
{
    CTestTcpClient held;
    ASSERT_TRUE(held.Connect(m_Server.ListeningPort()));
    ASSERT_EQ(held.NextFrame(5000), "hello\x03");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Server.StopAccepting(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));

    // The live connection goes on; a new one is not served.
    ASSERT_TRUE(held.Send("ping\x03"));
    EXPECT_EQ(held.NextFrame(5000), "ping\x03");
    CTestTcpClient late;
    // The system completes the handshake for a listening socket by itself, so the connect succeeds
    // although no thread accepts. The client just gets no greeting until accepting starts again.
    ASSERT_TRUE(late.Connect(m_Server.ListeningPort())) << "the listener keeps queueing";
    EXPECT_EQ(late.NextFrame(300), "");
    EXPECT_EQ(m_Server.m_Sessions.load(), 1);

    // Accepting can start again on the same listener.
    EXPECT_EQ(m_Server.StartAccepting(), 0);
    EXPECT_EQ(late.NextFrame(5000), "hello\x03");
}

} // namespace
