/*
 * Runs qvPipeServer for real and talks to it over Unix sequenced-packet sockets. The fixture makes
 * a private root folder, points KVT_PIPE_DIR below it, and runs the blocking Run on a second
 * thread while the test thread plays the clients. Requests pass through the callback set in Start
 * and come back as one null-terminated message. Stop sets the shared event and collects Run's
 * result, after which a test can check what was closed or removed. Descriptor counts and limits
 * apply to the whole process, so the order in which a test opens and closes things matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "utility/qvPipeServer.h"

namespace {

// Bounds the connect retries, the waits for replies and the held callback, so an engine that does
// not answer fails a test instead of hanging it.
constexpr int kReplyWaitMs = 3000;

// The count includes the descriptor opendir itself uses. That is the same in two calls, so
// differences between counts are exact.
int OpenFdCount()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

// Starting from a zeroed structure leaves a terminator behind a path shorter than sun_path.
sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return addr;
}

// One client of the pipe: a sequenced-packet socket, one message per request.
class Client {
public:
    // The engine starts on another thread and its socket may not exist yet, so connecting is
    // retried every 5 ms for up to 3 seconds. If that fails m_Fd stays -1 and the constructor does
    // not report it, which is why tests ask Connected.
    explicit Client(const std::string& path)
    {
        const sockaddr_un addr = AddressOf(path);
        const std::uint64_t deadline = platform::TickCount() + kReplyWaitMs;
        do {
            m_Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (::connect(m_Fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
                return;
            ::close(m_Fd);
            m_Fd = -1;
            platform::SleepMs(5);
        } while (platform::TickCount() < deadline);
    }
    ~Client() { Close(); }
    // A copy would hold the same descriptor number and close it a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    void Close()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        // Resetting the number makes a second Close, or the destructor, do nothing; by then the
        // number could belong to another open file.
        m_Fd = -1;
    }
    bool Send(const std::string& message) const
    {
        // Without MSG_NOSIGNAL, sending on a connection the engine has closed would raise SIGPIPE
        // and end the test process.
        return ::send(m_Fd, message.data(), message.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(message.size());
    }
    // The reply message, or nothing when the connection ended or no reply came in time.
    bool Receive(std::string& reply) const
    {
        pollfd p {m_Fd, POLLIN, 0};
        if (::poll(&p, 1, kReplyWaitMs) != 1)
            return false;
        // Larger than the longest reply of 4096 bytes. A sequenced-packet socket discards the part
        // of a message that does not fit.
        char buf[8192];
        const ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        reply.assign(buf, static_cast<std::size_t>(n));
        return true;
    }
    // true when the server closed this connection (end of stream or reset) in time.
    bool ClosedByServer() const
    {
        pollfd p {m_Fd, POLLIN, 0};
        // poll reports a hang-up as well as data, so the read decides: 0 or an error means closed,
        // while a waiting reply makes the result false.
        if (::poll(&p, 1, kReplyWaitMs) != 1)
            return false;
        char buf[16];
        return ::recv(m_Fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }
    // The failure text carries no terminator, so it cannot equal a reply built with Framed.
    std::string Ask(const std::string& request) const
    {
        std::string reply;
        if (!Send(request) || !Receive(reply))
            return "<no reply>";
        return reply;
    }

private:
    int m_Fd = -1;
};

// No descriptor can be had while the limit equals the lowest free one.
class NoFreeDescriptors {
public:
    // open returns the lowest free number, say 9. With the soft limit set to 9 only 0 to 8 may be
    // used, and those are taken, while descriptors already open keep working.
    NoFreeDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_Saved) != 0)
            return;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        // The hard limit is kept, so Restore can raise the soft one again without special rights.
        rlimit low = m_Saved;
        low.rlim_cur = static_cast<rlim_t>(lowestFree);
        m_Active = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    // Covers a test that leaves early through an ASSERT while the limit is still low.
    ~NoFreeDescriptors() { Restore(); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    // Stays false when any step of the setup failed, so a test has to assert it before relying on
    // the shortage.
    bool Active() const { return m_Active; }
    bool Restore()
    {
        if (!m_Active)
            return true;
        // Cleared first, so the destructor does nothing after an explicit Restore.
        m_Active = false;
        return ::setrlimit(RLIMIT_NOFILE, &m_Saved) == 0;
    }

private:
    rlimit m_Saved {};
    bool m_Active = false;
};

// Run's result when it ended by itself within a few seconds; nothing when it kept serving
// (it is then stopped, a client waking it in case its stop event cannot).
std::optional<bool> RunEndsByItself(qvPipeServer& server, platform::Event& stop, const std::string& path)
{
    // The future returned by std::async waits for its thread when destroyed, so this function
    // cannot return before Run has ended.
    auto result = std::async(std::launch::async, [&server] { return server.Run(); });
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return result.get();
    stop.Set();
    const sockaddr_un addr = AddressOf(path);
    // Connecting is repeated because one attempt may come when the engine is not waiting.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
    }
    result.get();
    // An empty optional differs from both results of Run, so a comparison with false fails when
    // the engine had to be stopped from here.
    return std::nullopt;
}

// Every socket file below the folder, so one bound outside the pipe folder is seen too.
std::vector<std::string> SocketsBelow(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    // increment reports an error through ec and ends the loop, where ++ would throw.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_socket(ec))
            found.push_back(it->path().string());
    return found;
}

// Sends numbered requests without reading a reply until nothing more goes out: the
// engine then holds replies it cannot deliver and has stopped reading this client.
std::vector<std::string> FillUntilStuck(int fd)
{
    std::vector<std::string> sent;
    for (int i = 0; i < 100000; ++i) {
        // The number at the front makes the requests distinct, so a lost or reordered reply shows.
        // Padding to 2000 bytes fills the buffers quickly.
        std::string request = "request " + std::to_string(i) + " ";
        request.resize(2000, 'x');
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
            static_cast<ssize_t>(request.size())) {
            sent.push_back(request);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        // A full buffer alone may just mean a busy engine. It counts as stuck when no room appears
        // for 300 ms; otherwise the loop goes on with the next number, and the unsent request is
        // not recorded.
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0)
            break;
    }
    return sent;
}

// The engine's thread writes here while the test runs. Only count is atomic, so tests read last
// after a reply has arrived or Run has ended.
struct Calls {
    std::atomic<int> count{0};
    std::string last;
};

// Replies "[" + request + "]" (with its terminator) and records the request.
void Echo(void* context, const char* request, char* reply, std::size_t capacity)
{
    auto* calls = static_cast<Calls*>(context);
    calls->last = request;
    ++calls->count;
    // snprintf cuts to capacity - 1 characters and adds the terminator, so a long request loses
    // its closing bracket.
    std::snprintf(reply, capacity, "[%s]", request);
}

void Throwing(void* context, const char* request, char* reply, std::size_t capacity)
{
    // Throws before Echo is reached, so a failing request is neither counted nor recorded.
    if (std::strcmp(request, "boom") == 0)
        throw std::runtime_error("callback failure");
    Echo(context, request, reply, capacity);
}

void Overlong(void*, const char*, char* reply, std::size_t capacity)
{
    std::memset(reply, 'r', capacity);   // no terminator at all
}

std::string Framed(const std::string& text)
{
    // The null is added as a one-character string because appending the literal "\0" would add
    // nothing.
    return text + std::string(1, '\0');
}

class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/qvpipe-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_Root = tmpl;
        // Only named here. The engine creates this folder when it starts; tests that plant
        // something in it beforehand create it themselves.
        m_Folder = m_Root + "/pipes";
        ::setenv("KVT_PIPE_DIR", m_Folder.c_str(), 1);
    }

    void TearDown() override
    {
        // The thread uses m_Server, so Run must have ended before the object is destroyed, and the
        // folder goes last.
        Stop();
        m_Server.reset();
        ::unsetenv("KVT_PIPE_DIR");
        std::system(("rm -rf '" + m_Root + "'").c_str());
    }

    // Callback and context are set before the thread starts. For a second start in one test the
    // first engine must have been stopped and m_Stop reset, or the new Run would end at once.
    void Start(PipeRequestCallback callback, void* context, bool restrict = true,
               const std::string& name = "TESTPIPE_QuorvelAppZuvoreviy")
    {
        m_Name = name;
        m_Server = std::make_unique<qvPipeServer>(&m_Stop, qvString(name), restrict);
        m_Server->SetCallback(callback);
        m_Server->SetUserContext(context);
        m_Result = std::async(std::launch::async, [this] { return m_Server->Run(); });
    }

    // Sets the stop event and returns Run's result; false too when Run did not end.
    bool Stop()
    {
        // Invalid before the first Start and again after a Stop, because get() uses the future up.
        // TearDown can therefore call this after a test has already stopped its engine.
        if (!m_Result.valid())
            return false;
        m_Stop.Set();
        if (m_Result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "Run did not end after the stop event";
            // Going on is not possible: destroying the future would wait for the hung thread
            // without end.
            std::abort();
        }
        // The engine object stays, so what Run itself closed can be told apart from
        // what its destructor would close.
        return m_Result.get();
    }

    std::string Path() const { return qvPipeServer::SocketPath(m_Name.c_str()).c_str(); }

    // Declared before the server and the future, so it is destroyed after both. It stays set after
    // Stop until a test resets it.
    platform::Event m_Stop{true};
    std::unique_ptr<qvPipeServer> m_Server;
    std::future<bool> m_Result;
    std::string m_Root;
    std::string m_Folder;
    std::string m_Name;
};

} // namespace

TEST_F(PipeServerTest, EachRequestGetsOneCallbackAndOneReply)
{
    Calls calls;
    Start(Echo, &calls);
    Client c(Path());
    ASSERT_TRUE(c.Connected());

    // A request may come with or without its terminator. 4096 bytes is the largest accepted, and
    // the callback sees a request as a C string, so it ends at the first null.
    struct Case { std::string request; std::string seen; };
    const Case cases[] = {
        {Framed("abc"), "abc"},
        {"abc", "abc"},
        {"longer request", "longer request"},
        {"short", "short"},                   // no tail of the longer one survives
        {std::string(4096, 'q'), std::string(4096, 'q')},
        {std::string("a\0b", 3), "a"},
    };
    for (const auto& tc : cases) {
        const std::string reply = c.Ask(tc.request);
        EXPECT_EQ(calls.last, tc.seen);
        // The reply is cut to 4095 characters and always carries its terminator.
        const std::string expected = ("[" + tc.seen + "]").substr(0, 4095);
        // For the 4096-byte request the reply is the opening bracket, 4094 characters and the
        // terminator, 4096 bytes in all.
        EXPECT_EQ(reply, Framed(expected)) << "request of " << tc.request.size() << " bytes";
    }
    EXPECT_EQ(calls.count.load(), 6);

    struct stat st {};
    ASSERT_EQ(::stat(m_Folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, RepliesWithoutCallbackAndWithMisbehavingCallbacks)
{
    Start(nullptr, nullptr);
    {
        Client c(Path());
        // With no callback a request is still answered, by an empty text that is just its
        // terminator.
        EXPECT_EQ(c.Ask("anything"), std::string(1, '\0'));
    }
    EXPECT_TRUE(Stop());

    m_Stop.Reset();
    Start(Overlong, nullptr);
    {
        Client c(Path());
        // The callback filled 4096 bytes, and the last of them is replaced by the terminator.
        EXPECT_EQ(c.Ask("x"), Framed(std::string(4095, 'r')));
    }
    EXPECT_TRUE(Stop());

    m_Stop.Reset();
    Calls calls;
    Start(Throwing, &calls);
    Client bad(Path());
    EXPECT_TRUE(bad.Send("boom"));
    // An exception in the callback ends the connection without a reply; the next client shows that
    // the engine itself goes on.
    EXPECT_TRUE(bad.ClosedByServer());
    Client good(Path());
    EXPECT_EQ(good.Ask("ok"), Framed("[ok]"));
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, OversizeRequestClosesOnlyItsConnection)
{
    Calls calls;
    Start(Echo, &calls);
    Client other(Path());
    Client big(Path());
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(big.Connected());
    // One byte more than the 4096 that are accepted.
    EXPECT_TRUE(big.Send(std::string(4097, 'z')));
    EXPECT_TRUE(big.ClosedByServer());
    // Checked before the other client asks, as that request adds a call. Having seen the close,
    // the test knows the oversize request has been dealt with.
    EXPECT_EQ(calls.count.load(), 0);
    EXPECT_EQ(other.Ask("still here"), Framed("[still here]"));
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, ClientsAreServedSideBySide)
{
    Calls calls;
    Start(Echo, &calls);
    Client silent(Path());
    Client first(Path());
    Client second(Path());
    ASSERT_TRUE(silent.Connected());
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());

    // A client that connects and sends nothing holds up no one.
    EXPECT_EQ(second.Ask("two"), Framed("[two]"));
    EXPECT_EQ(first.Ask("one"), Framed("[one]"));
    // Both requests are under way before either reply is read, so replies sent to the wrong client
    // would show.
    EXPECT_TRUE(first.Send("A"));
    EXPECT_TRUE(second.Send("B"));
    std::string a;
    std::string b;
    EXPECT_TRUE(first.Receive(a));
    EXPECT_TRUE(second.Receive(b));
    EXPECT_EQ(a, Framed("[A]"));
    EXPECT_EQ(b, Framed("[B]"));
    EXPECT_EQ(silent.Ask("late"), Framed("[late]"));
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, StopClosesEveryConnectionAndLeavesNoDescriptor)
{
    // Taken before Start, so whatever the engine opens and leaves open appears in the second
    // count.
    const int before = OpenFdCount();
    Calls calls;
    Start(Echo, &calls);
    {
        Client talking(Path());
        Client silent(Path());
        Client pending(Path());
        ASSERT_EQ(talking.Ask("hello"), Framed("[hello]"));
        ASSERT_TRUE(silent.Connected());
        ASSERT_TRUE(pending.Connected());

        // The clients are still open here, and the engine object still exists, so the closes seen
        // next were made by Run itself.
        EXPECT_TRUE(Stop());
        EXPECT_TRUE(talking.ClosedByServer());
        EXPECT_TRUE(silent.ClosedByServer());
        EXPECT_TRUE(pending.ClosedByServer());
    }
    // Compared after the block, when the clients' own descriptors are closed too.
    EXPECT_EQ(OpenFdCount(), before);

    // The pipe is gone: nobody can connect after the stop.
    struct stat st {};
    // lstat does not follow links, so any entry left at the path would be found.
    EXPECT_NE(::lstat(Path().c_str(), &st), 0);
    const sockaddr_un addr = AddressOf(Path());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST_F(PipeServerTest, StopBeforeAnyClientAndMissingStopEvent)
{
    m_Stop.Set();
    // The event is set before Run begins, and Run still has to notice it and report success.
    Start(Echo, nullptr);
    EXPECT_TRUE(Stop());

    qvPipeServer noEvent(nullptr, qvString("X"), true);
    EXPECT_FALSE(noEvent.Run());

    // An event whose descriptor could not be made would never wake the wait.
    NoFreeDescriptors limit;
    ASSERT_TRUE(limit.Active());
    // Made during the shortage, so it gets no descriptor, as the check on Fd confirms. The limit
    // is lifted before the server runs, which leaves the event as the one reason to fail.
    platform::Event blind(true);
    ASSERT_TRUE(limit.Restore());
    ASSERT_LT(blind.Fd(), 0);
    qvPipeServer blindServer(&blind, qvString(m_Name), true);
    EXPECT_EQ(RunEndsByItself(blindServer, blind, Path()), std::optional<bool>(false));
}

TEST_F(PipeServerTest, AClientThatReadsNoRepliesHoldsUpNoOneAndLosesNone)
{
    Calls calls;
    Start(Echo, &calls);
    Client slow(Path());
    Client other(Path());
    ASSERT_TRUE(slow.Connected());
    ASSERT_TRUE(other.Connected());
    const std::vector<std::string> sent = FillUntilStuck(slow.Fd());
    ASSERT_FALSE(sent.empty());

    // The slow client has unread replies queued at this point, yet another client is answered.
    EXPECT_EQ(other.Ask("meanwhile"), Framed("[meanwhile]"));
    // Once it reads, every request has its reply, in order.
    std::size_t answered = 0;
    for (; answered < sent.size(); ++answered) {
        std::string reply;
        if (!slow.Receive(reply) || reply != Framed("[" + sent[answered] + "]"))
            break;
    }
    // The loop stops at the first absent or wrong reply, so this number tells which request it
    // was.
    EXPECT_EQ(answered, sent.size());
    EXPECT_EQ(slow.Ask("after"), Framed("[after]"));
    EXPECT_TRUE(Stop());
}

// entered tells the test that a callback is running; release lets it finish. release is set once
// and has to stay set, because later clients' requests pass through Held as well.
struct Gate {
    platform::Event entered{true};
    platform::Event release{true};
};

// Holds its caller until released, so a client can leave while its reply is made.
void Held(void* context, const char* request, char* reply, std::size_t capacity)
{
    auto* gate = static_cast<Gate*>(context);
    gate->entered.Set();
    gate->release.Wait(kReplyWaitMs);
    std::snprintf(reply, capacity, "[%s]", request);
}

TEST_F(PipeServerTest, AClientThatLeavesBeforeItsReplyCostsNothing)
{
    Gate gate;
    const int before = OpenFdCount();
    Start(Held, &gate);
    {
        Client leaving(Path());
        ASSERT_TRUE(leaving.Send("bye"));
        // Waiting until the callback runs ensures that the client leaves while its reply is being
        // made, not before its request is read.
        ASSERT_TRUE(gate.entered.Wait(kReplyWaitMs));
    }
    gate.release.Set();
    {
        Client stuck(Path());
        ASSERT_FALSE(FillUntilStuck(stuck.Fd()).empty());
    }   // leaves with its replies undelivered
    Client next(Path());
    EXPECT_EQ(next.Ask("next"), Framed("[next]"));
    // Closed by hand because this descriptor belongs to the test and would otherwise count as a
    // leak.
    next.Close();
    EXPECT_TRUE(Stop());
    EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(PipeServerTest, OddNamesStayInsideTheFolder)
{
    // A name is cut as a pipe's full name is cut to 255 characters.
    EXPECT_EQ(std::string(qvPipeServer::SocketPath(qvString(std::string(300, 'N'))).c_str()),
              m_Folder + "/" + std::string(246, 'N'));
    // Slashes become underscores, so the name stays a single path component and its dots cannot
    // lead upwards.
    EXPECT_EQ(std::string(qvPipeServer::SocketPath(qvString("../../etc/x")).c_str()),
              m_Folder + "/.._.._etc_x");
}

TEST_F(PipeServerTest, PathsThatDoNotFitASocketAddressAreRefused)
{
    // One byte of the address is kept for the terminator. On Linux that leaves 107 of 108; with
    // the 29-character folder and a slash, the longest name has 77 characters.
    const std::size_t room = sizeof(sockaddr_un::sun_path) - 1;
    const std::size_t fits = room - m_Folder.size() - 1;   // the longest name that fits
    // The folder alone is 23 + 1 + 100 = 124 characters, longer than the address has room for.
    const std::string longFolder = m_Root + "/" + std::string(100, 'd');
    struct Case {
        const char* what;
        std::string folder;
        std::string name;
        bool served;
    } cases[] = {
        {"the longest path that fits", m_Folder, std::string(fits, 'a'), true},
        {"one character more", m_Folder, std::string(fits + 1, 'a'), false},
        {"a name cut to 246 characters", m_Folder, std::string(300, 'a'), false},
        // A cut path would leave the private folder for its parent.
        {"a folder longer than an address", longFolder, "P", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ::setenv("KVT_PIPE_DIR", tc.folder.c_str(), 1);
        // SocketPath follows the environment at the time of the call, so the variable is set for
        // this case first.
        const std::string path = qvPipeServer::SocketPath(qvString(tc.name)).c_str();
        platform::Event stop(true);
        qvPipeServer server(&stop, qvString(tc.name), true);
        if (tc.served) {
            auto result = std::async(std::launch::async, [&server] { return server.Run(); });
            {
                Client c(path);
                EXPECT_EQ(c.Ask("fits"), Framed(""));
            }
            stop.Set();
            EXPECT_TRUE(result.get());
        } else {
            EXPECT_EQ(RunEndsByItself(server, stop, path), std::optional<bool>(false));
            // Searches from the root, so a socket bound at a shortened path in the parent folder
            // would be found as well.
            EXPECT_EQ(SocketsBelow(m_Root), std::vector<std::string>());
        }
    }
}

TEST_F(PipeServerTest, NamesThatDifferOnlyInTheirLastCharacterKeepTheirOwnSockets)
{
    const std::size_t room = sizeof(sockaddr_un::sun_path) - 1;
    // The pair whose paths just fit is served apart; the pair one longer, cut at the
    // address room, would share one socket, and is refused.
    for (const std::size_t length : {room - m_Folder.size() - 2, room - m_Folder.size() - 1}) {
        SCOPED_TRACE(length + 1);
        const std::string common(length, 'c');
        // With a 29-character folder the first round gives 29 + 1 + 76 + 1 = 107, which fits, and
        // the second 108, which does not.
        const bool fits = m_Folder.size() + 1 + length + 1 <= room;
        m_Stop.Reset();
        Calls firstCalls;
        Start(Echo, &firstCalls, true, common + "1");
        const std::string firstPath = Path();
        // The second engine has its own event so that the first can be stopped while it keeps
        // serving.
        platform::Event secondStop(true);
        qvPipeServer second(&secondStop, qvString(common + "2"), true);
        Calls secondCalls;
        second.SetCallback(Echo);
        second.SetUserContext(&secondCalls);
        const std::string secondPath = qvPipeServer::SocketPath(qvString(common + "2")).c_str();
        if (fits) {
            auto secondRun = std::async(std::launch::async, [&second] { return second.Run(); });
            {
                Client toFirst(firstPath);
                Client toSecond(secondPath);
                EXPECT_EQ(toFirst.Ask("one"), Framed("[one]"));
                EXPECT_EQ(toSecond.Ask("two"), Framed("[two]"));
            }
            // Stopping the first removes its socket, and the second has to stay reachable after
            // that.
            EXPECT_TRUE(Stop());
            {
                Client toSecond(secondPath);
                EXPECT_EQ(toSecond.Ask("still"), Framed("[still]"));
            }
            secondStop.Set();
            EXPECT_TRUE(secondRun.get());
            EXPECT_EQ(firstCalls.last, "one");
            EXPECT_EQ(secondCalls.last, "still");
        } else {
            EXPECT_EQ(RunEndsByItself(second, secondStop, firstPath), std::optional<bool>(false));
            // Here false is Run's own result: the first engine was refused as well.
            EXPECT_FALSE(Stop());
            EXPECT_EQ(firstCalls.count.load() + secondCalls.count.load(), 0);
        }
    }
}

TEST_F(PipeServerTest, ASecondEngineOfTheSameNameLeavesTheLiveOneServing)
{
    Calls calls;
    Start(Echo, &calls);
    {
        Client c(Path());
        ASSERT_EQ(c.Ask("first"), Framed("[first]"));
    }
    platform::Event otherStop(true);
    otherStop.Set();   // one attempt at the socket, then stop
    qvPipeServer other(&otherStop, qvString(m_Name), true);
    // Run reports success although the socket belonged to the other engine, since it ended by its
    // stop event.
    EXPECT_TRUE(other.Run());

    Client c(Path());
    EXPECT_EQ(c.Ask("still mine"), Framed("[still mine]"));
    // Both requests were counted by the first engine's callback, so it kept its socket throughout.
    EXPECT_EQ(calls.count.load(), 2);
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, OnlyItsOwnSocketIsEverRemoved)
{
    // Created here because things are planted in the folder before any engine has run.
    ASSERT_EQ(::mkdir(m_Folder.c_str(), 0700), 0);
    const std::string outside = m_Root + "/outside";
    {
        std::FILE* f = std::fopen(outside.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep", f);
        std::fclose(f);
    }
    // Path uses m_Name, which is otherwise set by Start. The value must equal Start's default for
    // both to mean the same socket.
    m_Name = "TESTPIPE_QuorvelAppZuvoreviy";
    const std::string path = Path();

    // What stands at the path before the engine starts; a socket bound here listens.
    enum Kind { File, Link, LiveSocket };
    // File is a hard link to the outside file, so truncating what stands at the path would change
    // that file as well. The listener is set only for LiveSocket.
    auto plant = [&](Kind kind, int& listener) {
        if (kind == File)
            return ::link(outside.c_str(), path.c_str()) == 0;
        if (kind == Link)
            return ::symlink(outside.c_str(), path.c_str()) == 0;
        listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = AddressOf(path);
        return ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(listener, 4) == 0;
    };
    // lstat looks at the link itself rather than its target. A live socket must also accept a
    // connection, which its backlog allows without an accept call.
    auto standsUnchanged = [&](Kind kind) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        if (kind == Link)
            return S_ISLNK(st.st_mode);
        if (kind == File)
            return S_ISREG(st.st_mode) && st.st_size == 4;
        Client c(path);
        return S_ISSOCK(st.st_mode) && c.Connected();
    };
    struct Case {
        const char* what;
        Kind kind;
        bool beforeStart;   // else it replaces the engine's socket while the engine runs
    } cases[] = {
        {"a regular file before the start", File, true},
        {"a link to a file before the start", Link, true},
        {"another live socket before the start", LiveSocket, true},
        {"a regular file in place of the engine's socket", File, false},
        {"another socket in place of the engine's socket", LiveSocket, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        int listener = -1;
        m_Stop.Reset();
        if (tc.beforeStart) {
            ASSERT_TRUE(plant(tc.kind, listener));
            m_Stop.Set();   // one attempt at the socket, then stop
            Start(nullptr, nullptr);
        } else {
            Start(nullptr, nullptr);
            {
                Client c(path);
                // An answer proves that the engine has bound its socket before that is taken away.
                ASSERT_EQ(c.Ask("up"), Framed(""));
            }
            // From here on the path names something the engine did not create, and its cleanup at
            // the stop must leave it alone.
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_TRUE(plant(tc.kind, listener));
        }
        EXPECT_TRUE(Stop());
        EXPECT_TRUE(standsUnchanged(tc.kind));
        if (listener >= 0)
            ::close(listener);
        ::unlink(path.c_str());
    }
    // The planted file and link both named this file; it is whole.
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(PipeServerTest, ASocketLeftByAnEarlierRunIsReplaced)
{
    m_Name = "TESTPIPE_QuorvelAppZuvoreviy";
    ASSERT_EQ(::mkdir(m_Folder.c_str(), 0700), 0);
    {
        // Closing a bound socket does not remove its file, so this leaves a path at which nobody
        // listens.
        const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = AddressOf(Path());
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(stale);
    }
    Calls calls;
    Start(Echo, &calls);
    Client c(Path());
    EXPECT_EQ(c.Ask("after a crash"), Framed("[after a crash]"));
    EXPECT_TRUE(Stop());
}

TEST_F(PipeServerTest, RestrictedPipeRefusesAnotherAccount)
{
    // Switching to another user id takes root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another uid";

    for (const bool restrict : {true, false}) {
        m_Stop.Reset();
        Calls calls;
        Start(Echo, &calls, restrict);
        {
            Client own(Path());   // also waits until the socket exists
            ASSERT_EQ(own.Ask("me"), Framed("[me]"));
        }
        // Open the folder and the socket to everyone, so only the peer check stands
        // between the other account and the engine.
        ASSERT_EQ(::chmod(m_Folder.c_str(), 0711), 0);
        // 0711 lets others pass through a folder without listing it, and connecting takes write
        // permission on the socket file, hence 0666 there.
        ASSERT_EQ(::chmod(m_Root.c_str(), 0711), 0);
        ASSERT_EQ(::chmod(Path().c_str(), 0666), 0);

        // Built before the fork because making the path allocates memory, which the child must not
        // do.
        const sockaddr_un addr = AddressOf(Path());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The exit status carries the outcome: 0 refused, 1 served, 2 no connection, 3 the change
        // of user failed, 4 no answer in time. The group is changed first, because the right to do
        // so goes with the root user id.
        if (child == 0) {
            // Only async-signal-safe calls here: the parent has other threads.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(2);
            // Three bytes, the two letters and their terminator.
            if (::send(fd, "hi", 3, MSG_NOSIGNAL) != 3)
                ::_exit(0);   // refused before the request went out
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, kReplyWaitMs) != 1)
                ::_exit(4);
            char buf[64];
            ::_exit(::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (restrict) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the other account was served";
            // The one call is the owner's request; an unrestricted pipe counts the child's as the
            // second.
            EXPECT_EQ(calls.count.load(), 1);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << "an open pipe should serve the other account";
            EXPECT_EQ(calls.count.load(), 2);
        }
        EXPECT_TRUE(Stop());
    }
}

TEST_F(PipeServerTest, FailedAcceptMakesANewListener)
{
    Calls calls;
    Start(Echo, &calls);
    // Stays open: an engine-side close during the test would free a descriptor.
    Client warmup(Path());
    ASSERT_EQ(warmup.Ask("up"), Framed("[up]"));
    const std::string path = Path();
    const sockaddr_un addr = AddressOf(path);
    // Made before the limit is lowered, since socket() would fail afterwards.
    const int victim = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(victim, 0);

    // The engine's accept fails while no descriptor can be had.
    NoFreeDescriptors limit;
    ASSERT_TRUE(limit.Active());

    // Connecting needs no new descriptor on this side and completes in the listener's queue, so it
    // succeeds although the engine cannot accept.
    const bool connected = ::connect(victim, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    bool dropped = false;
    if (connected) {
        pollfd p {victim, POLLIN, 0};
        char buf[8];
        // The queued client is cut off when the engine closes the old listener, which shows as an
        // end of stream or an error.
        dropped = ::poll(&p, 1, kReplyWaitMs) == 1 && ::recv(victim, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }
    ASSERT_TRUE(limit.Restore());
    ::close(victim);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(dropped) << "the client queued on the failing listener was kept";

    // The retries in Client cover the time until the new listener is up.
    Client after(path);
    ASSERT_TRUE(after.Connected());
    EXPECT_EQ(after.Ask("again"), Framed("[again]"));
    EXPECT_TRUE(Stop());
}
