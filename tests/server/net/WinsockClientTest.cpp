#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "NetTestSupport.h"
#include "platform/Clock.h"
#include "server/net/CRezarLink.h"
#include "server/net/CWinsockClient.h"
#include "server/net/SocketIo.h"
#include "server/net/WinsockErrors.h"
#include "tests/support/WaitUntil.h"

namespace {

TEST(WinsockErrorsTest, ErrnoValuesReadAsTheirWinsockNumbers)
{
    const struct {
        int error;
        int winsock;
    } cases[] = {
        {EINTR, 10004},       {EWOULDBLOCK, 10035},  {EINPROGRESS, 10035}, {ENOTSOCK, 10038},
        {ENETDOWN, 10050},    {ECONNABORTED, 10053}, {ECONNRESET, 10054},  {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::WinsockErrorFromErrno(c.error), c.winsock) << std::strerror(c.error);
}

class WinsockClientTest : public ::testing::Test {
protected:
    // Ends the waits of the clients a test gives it to, as the server's stop does.
    platform::Event m_Cancel{true, false};

    // Connects the client to a fresh listener and accepts the peer side.
    int ConnectPair(CWinsockClient& client, CLoopbackListener& listener)
    {
        // The connection completes in the listener's backlog, so Connect can return before Accept
        // is called on the same thread. The caller closes the descriptor it gets back.
        EXPECT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000)) << client.GetLastErrorText();
        return listener.Accept();
    }
};

TEST_F(WinsockClientTest, ConnectFailuresKeepCodeAndText)
{
    {
        CWinsockClient client;
        client.SetCancelEvent(&m_Cancel);
        EXPECT_FALSE(client.Connect("127.0.0.1", ClosedPort(), 5000));
        EXPECT_EQ(client.GetLastErrorCode(), 3006);
        EXPECT_EQ(client.GetLastErrorText(), "Socket Error Trying to Connect [3006]");
    }
    {
        CWinsockClient client;
        client.SetCancelEvent(&m_Cancel);
        EXPECT_FALSE(client.Connect("", 80, 5000));
        EXPECT_EQ(client.GetLastErrorCode(), 11001);
        EXPECT_EQ(client.GetLastErrorText(), "DNS Lookup of '' Failed with Error 11001.");
    }
    {
        // A lookup that fails for want of a descriptor is not the name's fault.
        CWinsockClient client;
        client.SetCancelEvent(&m_Cancel);
        CDescriptorsTaken taken;
        const bool connected = client.Connect("localhost", ClosedPort(), 5000);
        taken.Restore();
        EXPECT_FALSE(connected);
        EXPECT_EQ(client.GetLastErrorCode(), 3005);
        EXPECT_EQ(client.GetLastErrorText(), "Socket Creation Failed");
    }
}

TEST_F(WinsockClientTest, ConnectToSilentPeerTimesOut)
{
    CLoopbackListener listener(0);
    listener.FillBacklog();
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const uint64_t start = platform::TickCount();
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.Port(), 300));
    EXPECT_GE(platform::TickCount() - start, 300u);
    EXPECT_EQ(client.GetLastErrorCode(), 3006);
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error Trying to Connect [3006]");
}

TEST_F(WinsockClientTest, ShutdownEventEndsConnectWait)
{
    CLoopbackListener listener(0);
    listener.FillBacklog();
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    std::thread setter([this] {
        platform::SleepMs(100);
        m_Cancel.Set();
    });
    const uint64_t start = platform::TickCount();
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.Port(), 60000));
    setter.join();
    EXPECT_LT(platform::TickCount() - start, 30000u);
    EXPECT_EQ(client.GetLastErrorCode(), 3006);
}

// A resolver that answers only when the test lets it, so a lookup can be left
// waiting as a stalled name server leaves it.
class StalledResolver {
public:
    // The object is published before the lookup is installed, because Lookup is a static function
    // and finds its object through s_Current.
    StalledResolver() { s_Current = this; net::SetNameLookup(&Lookup); }
    ~StalledResolver()
    {
        // The order matters: the stuck lookups are let go, then waited for, and only then is the
        // pointer they started from cleared.
        m_Release.Set();
        // The abandoned lookups end before this object goes.
        WaitUntil([this] { return m_Active.load() == 0; }, 5000);
        net::SetNameLookup(nullptr);
        s_Current = nullptr;
    }
    bool Stalled() const { return m_Active.load() > 0; }

private:
    static int Lookup(const char*, const char*, const addrinfo*, addrinfo** found)
    {
        StalledResolver* self = s_Current;
        // Counted before the wait, so Stalled turns true as soon as a lookup is inside.
        ++self->m_Active;
        // Bounded, so a lookup ends after 10 s even if it is not released.
        self->m_Release.Wait(10000);
        *found = nullptr;
        // The last use of the object. Once the count is back to zero the destructor may go on, so
        // nothing after this line may touch self.
        --self->m_Active;
        return EAI_AGAIN;
    }

    static inline StalledResolver* s_Current = nullptr;
    platform::Event m_Release{true, false};
    // Atomic because the lookup runs on a thread other than the test's: Connect returns while the
    // lookup is still waiting.
    std::atomic<int> m_Active{0};
};

TEST_F(WinsockClientTest, NameLookupEndsAtTheDeadlineOrTheShutdownEvent)
{
    const struct {
        const char* name;
        bool shutdown;
        int timeoutMs;
    } cases[] = {
        {"deadline", false, 300},
        {"shutdown event", true, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StalledResolver resolver;
        std::thread setter;
        if (c.shutdown) {
            setter = std::thread([this] {
                platform::SleepMs(100);
                m_Cancel.Set();
            });
        }
        CWinsockClient client;
        client.SetCancelEvent(&m_Cancel);
        EXPECT_FALSE(client.Connect("stalled.example", 80, c.timeoutMs));
        // The connect gave up while the resolver was still stuck.
        EXPECT_TRUE(resolver.Stalled());
        EXPECT_EQ(client.GetLastErrorCode(), 11002);
        EXPECT_EQ(client.GetLastErrorText(), "DNS Lookup of 'stalled.example' Failed with Error 11002.");
        if (setter.joinable())
            setter.join();
        m_Cancel.Reset();
    }
}

TEST_F(WinsockClientTest, RezarLinkLookupEndsWithTheShutdownEvent)
{
    StalledResolver resolver;
    std::thread setter([this] {
        platform::SleepMs(100);
        m_Cancel.Set();
    });
    CRezarLink link(nullptr, false, &m_Cancel);
    EXPECT_FALSE(link.Connect("stalled.example", 50020, 20000));
    EXPECT_TRUE(resolver.Stalled());
    EXPECT_EQ(link.GetLastErrorText(), "DNS Lookup of stalled.example Failed!");
    setter.join();
}

TEST_F(WinsockClientTest, ReceiveWithTimeoutReturnsDataOrNothing)
{
    CLoopbackListener listener;
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const int peer = ConnectPair(client, listener);
    ASSERT_GE(peer, 0);
    char buffer[64];

    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 50), 0);
    EXPECT_TRUE(client.IsConnected());

    ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
    const int got = client.ReceiveWithTimeout(buffer, sizeof buffer, 5000);
    ASSERT_EQ(got, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Data already waiting is taken even with a zero wait.
    ASSERT_EQ(::send(peer, "again", 5, 0), 5);
    platform::SleepMs(50);
    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 0), 5);
    ::close(peer);
}

TEST_F(WinsockClientTest, ClosedPeerEndsReceiveAtOnce)
{
    CLoopbackListener listener;
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const int peer = ConnectPair(client, listener);
    ::close(peer);
    platform::SleepMs(50);
    EXPECT_FALSE(client.IsConnected());
    char buffer[16];
    const uint64_t start = platform::TickCount();
    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 60000), 0);
    EXPECT_LT(platform::TickCount() - start, 30000u);
}

TEST_F(WinsockClientTest, ShutdownEventEndsReceiveWait)
{
    CLoopbackListener listener;
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const int peer = ConnectPair(client, listener);
    char buffer[16];

    std::thread setter([this] {
        platform::SleepMs(100);
        m_Cancel.Set();
    });
    const uint64_t start = platform::TickCount();
    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 60000), 0);
    setter.join();
    EXPECT_LT(platform::TickCount() - start, 30000u);

    // Still set: the next wait ends without waiting at all.
    EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, 60000), 0);
    EXPECT_LT(platform::TickCount() - start, 30000u);
    ::close(peer);
}

TEST_F(WinsockClientTest, SendDeliversEveryByte)
{
    CLoopbackListener listener;
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const int peer = ConnectPair(client, listener);
    EXPECT_EQ(client.Send("x", 0), 0);

    // Far more than the socket buffers hold, so the send must wait and go on.
    std::string message(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        while (received.size() < message.size()) {
            const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(got));
            if (received.size() < 1024 * 1024)
                platform::SleepMs(1);
        }
    });
    EXPECT_EQ(client.Send(message.data(), static_cast<int>(message.size())), static_cast<int>(message.size()));
    reader.join();
    EXPECT_TRUE(received == message);
    ::close(peer);
}

TEST_F(WinsockClientTest, SendToResetPeerFailsWithoutSignal)
{
    CLoopbackListener listener;
    CWinsockClient client;
    client.SetCancelEvent(&m_Cancel);
    const int peer = ConnectPair(client, listener);
    linger abort{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer);
    platform::SleepMs(50);
    // A reset peer: the first send may still be accepted by the kernel; the
    // process must never die of SIGPIPE and a failure must be reported.
    int result = 0;
    for (int i = 0; i < 5 && result >= 0; ++i)
        result = client.Send("data", 4);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client.GetLastErrorCode(), 3003);
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error Sending 3003");
}

} // namespace
