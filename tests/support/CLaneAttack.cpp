#include "tests/support/CLaneAttack.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <thread>

#include "platform/Clock.h"
#include "platform/Descriptors.h"
#include "tests/support/CTestLane.h"

namespace {

constexpr int kMaxSockets = 2000;
constexpr int kMaxSeconds = 600;
constexpr int kMaxRequests = 10000;
constexpr int kMaxAttempts = 1000000;
constexpr int kMaxLanes = 400;

// Negative values become 0, which makes a load do nothing: Clamp(-5, 600) is 0 and Clamp(700, 600)
// is 600.
int Clamp(int value, int high)
{
    return value < 0 ? 0 : value > high ? high : value;
}

uint64_t EndAfter(int seconds)
{
    return platform::TickCount() + static_cast<uint64_t>(Clamp(seconds, kMaxSeconds)) * 1000;
}

// Counts a frame the server sent to a lane by its kind.
void CountFrame(const std::string& frame, CLaneAttack::Figures& figures)
{
    ++figures.frames;
    figures.bytesReceived += static_cast<long>(frame.size());
    const CLaneFrame parsed = CTestLane::ParseFrame(frame);
    if (parsed.flag == '2')
        ++figures.answers;
    else if (parsed.text.find("Queued:") != std::string::npos)
        ++figures.acknowledged;
    else
        ++figures.refusals;
}

} // namespace

CLaneAttack::CLaneAttack(unsigned short port, const std::atomic<bool>* stop)
    : m_Port(port), m_Stop(stop)
{
}

bool CLaneAttack::IsLoopback(const std::string& address)
{
    // inet_pton takes numeric dotted addresses only, so a host name or an IPv6 address is refused.
    // The first octet is the top byte once the address is in host order.
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void CLaneAttack::RaiseOpenFileLimit()
{
    platform::RaiseOpenFileLimit();
}

int CLaneAttack::OpenFrom(const std::string& source) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Thousands of these take ports in turn: each must not keep a listener that
    // another test starts meanwhile from taking the same port number.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays zero, so the system picks a free one at bind.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_Port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bind must come before connect, or the system would choose the source address itself.
    // EINPROGRESS is the normal result of a non-blocking connect, so the returned socket may not
    // be connected yet.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

CLaneAttack::Figures CLaneAttack::IdleConnections(int sockets, int seconds, const std::vector<std::string>& sources)
{
    Figures figures;
    sockets = Clamp(sockets, kMaxSockets);
    if (sources.empty()) {
        figures.error = "no source address";
        return figures;
    }
    for (const auto& s : sources)
        if (!IsLoopback(s)) {
            figures.error = "not a loopback address: " + s;
            return figures;
        }
    // Widened to 64 bits before the multiplication, so the milliseconds are added in the tick
    // counter's own width.
    const uint64_t end = platform::TickCount() + static_cast<uint64_t>(Clamp(seconds, kMaxSeconds)) * 1000;
    // A slot with descriptor -1 is free, and poll skips it. The vector keeps its size throughout;
    // sockets come and go inside it.
    std::vector<pollfd> fds(static_cast<size_t>(sockets), pollfd{-1, POLLIN, 0});
    size_t next = 0;
    char buffer[4096];
    while (platform::TickCount() < end && !Stopped()) {
        for (pollfd& p : fds) {
            if (p.fd >= 0)
                continue;
            // The index moves on with each attempt, failed ones included. With two sources,
            // attempts 0, 2, 4 use the first and 1, 3, 5 the second.
            p.fd = OpenFrom(sources[next++ % sources.size()]);
            if (p.fd >= 0)
                ++figures.opened;
        }
        // The short timeout lets the loop look at the clock and the stop flag, and retry slots
        // that could not be opened, even when no socket has news.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0)
                continue;
            // Whatever the server says is read and dropped; only its close counts.
            const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                figures.bytesReceived += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Reached when recv returns 0, an orderly close, or an error such as a reset. Setting
            // the slot to -1 below makes the next round open it again.
            ++figures.closedByServer;
            ::close(p.fd);
            p.fd = -1;
        }
    }
    // Sockets still open at the end are closed from this side and so do not count as closed by the
    // server.
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    return figures;
}

CLaneAttack::Figures CLaneAttack::RequestBurst(int requests, int seconds, const std::string& source)
{
    Figures figures;
    requests = Clamp(requests, kMaxRequests);
    if (!source.empty() && !IsLoopback(source)) {
        figures.error = "not a loopback address: " + source;
        return figures;
    }
    CTestLane lane;
    if (!lane.Connect(m_Port, source) || !lane.LogIn()) {
        figures.error = "login failed: " + lane.Error();
        return figures;
    }
    ++figures.opened;
    std::string burst;
    for (int i = 0; i < requests; ++i)
        burst += lane.EncryptedRequest("Burst" + std::to_string(i), CTestLane::BalanceRequestText());
    if (!lane.Send(burst)) {
        figures.error = "the burst was not sent";
        return figures;
    }
    const uint64_t end = platform::TickCount() + static_cast<uint64_t>(Clamp(seconds, kMaxSeconds)) * 1000;
    while (figures.answers + figures.refusals < requests && platform::TickCount() < end && !Stopped()) {
        const std::string frame = lane.Socket().NextFrame(200);
        if (frame.empty()) {
            if (lane.Socket().PeerClosed()) {
                ++figures.closedByServer;
                break;
            }
            continue;
        }
        CountFrame(frame, figures);
    }
    return figures;
}

CLaneAttack::Figures CLaneAttack::OneByteFlood(int attempts, int seconds, const std::string& source)
{
    Figures figures;
    if (!IsLoopback(source)) {
        figures.error = "not a loopback address: " + source;
        return figures;
    }
    attempts = Clamp(attempts, kMaxAttempts);
    const uint64_t end = platform::TickCount() + static_cast<uint64_t>(Clamp(seconds, kMaxSeconds)) * 1000;
    // A failed connect uses up an attempt too, so the loop ends even when no socket can be opened.
    for (int i = 0; i < attempts && platform::TickCount() < end && !Stopped(); ++i) {
        const int fd = OpenFrom(source);
        if (fd < 0) {
            // Out of ports or descriptors for a moment: let them come back.
            platform::SleepMs(5);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        // Waits up to a second for the connect to finish, as writing earlier would fail.
        // MSG_NOSIGNAL on the send keeps a connection already closed by the server from ending
        // this process with SIGPIPE.
        if (::poll(&p, 1, 1000) == 1 && (p.revents & POLLOUT)) {
            ++figures.opened;
            ::send(fd, "x", 1, MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    return figures;
}

std::string CLaneAttack::CheckSource(const std::string& source)
{
    return IsLoopback(source) ? std::string() : "not a loopback address: " + source;
}

bool CLaneAttack::LogInFrom(CTestLane& lane, const std::string& source, Figures& figures) const
{
    // The assignment also clears an earlier error, so figures.error is empty after a successful
    // login.
    figures.error = CheckSource(source);
    if (!figures.error.empty())
        return false;
    if (!lane.Connect(m_Port, source) || !lane.LogIn()) {
        figures.error = "login failed: " + lane.Error();
        return false;
    }
    ++figures.opened;
    return true;
}

bool CLaneAttack::CheckSources(const std::vector<std::string>& sources, Figures& figures)
{
    if (sources.empty())
        figures.error = "no source address";
    for (const auto& s : sources)
        if (figures.error.empty())
            figures.error = CheckSource(s);
    return figures.error.empty();
}

CLaneAttack::Figures CLaneAttack::OnThreads(int lanes, const std::function<void(int, Figures&)>& lane)
{
    Figures all;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < lanes; ++i) {
        threads.emplace_back([&, i] {
            Figures f;
            lane(i, f);
            std::lock_guard<std::mutex> guard(lock);
            all.opened += f.opened;
            all.closedByServer += f.closedByServer;
            all.bytesReceived += f.bytesReceived;
            all.frames += f.frames;
            all.acknowledged += f.acknowledged;
            all.answers += f.answers;
            all.refusals += f.refusals;
            all.bytesSent += f.bytesSent;
        });
    }
    for (auto& t : threads)
        t.join();
    return all;
}

CLaneAttack::Figures CLaneAttack::DrippedRequests(int lanes, int seconds, const std::vector<std::string>& sources)
{
    Figures checked;
    if (!CheckSources(sources, checked))
        return checked;
    const uint64_t end = EndAfter(seconds);
    return OnThreads(Clamp(lanes, kMaxLanes), [&](int i, Figures& f) {
        const std::string& source = sources[static_cast<size_t>(i) % sources.size()];
        while (platform::TickCount() < end && !Stopped()) {
            CTestLane lane;
            ++f.opened;
            if (!lane.Connect(m_Port, source) || !lane.LogIn("", 10000)) {
                ++f.refusals;
                platform::SleepMs(100);
                continue;
            }
            // The start of a request that never ends, a byte a second.
            const std::string request = lane.EncryptedRequest("Drip", CTestLane::BalanceRequestText());
            for (size_t at = 0; at < request.size() - 1 && platform::TickCount() < end && !Stopped(); ++at) {
                lane.Send(request.substr(at, 1));
                ++f.bytesSent;
                const std::string frame = lane.Socket().NextFrame(1000);
                if (!frame.empty())
                    ++f.frames;
                if (lane.Socket().PeerClosed() || lane.Socket().WaitClosed(0)) {
                    ++f.closedByServer;
                    break;
                }
            }
        }
    });
}

CLaneAttack::Figures CLaneAttack::Holders(int lanes, int seconds, const std::vector<std::string>& sources, Hold hold)
{
    Figures checked;
    if (!CheckSources(sources, checked))
        return checked;
    const uint64_t end = EndAfter(seconds);
    auto running = [&] { return platform::TickCount() < end && !Stopped(); };
    return OnThreads(Clamp(lanes, kMaxLanes), [&](int i, Figures& f) {
        const std::string& source = sources[static_cast<size_t>(i) % sources.size()];
        std::minstd_rand random(static_cast<unsigned>(i) + 1);
        // A holder logs in until it has a place and keeps it while it can.
        for (bool held = false; !held && running();) {
            CTestLane lane;
            ++f.opened;
            if (!lane.Connect(m_Port, source) || !lane.LogIn("", 10000)) {
                ++f.refusals;
                continue;
            }
            held = hold != Hold::LogInAndDrop;
            if (hold == Hold::OneCancel) {
                const std::string cancel = CTestLane::CancelRequest("Hold");
                lane.Send(cancel);
                f.bytesSent += static_cast<long>(cancel.size());
            }
            const uint64_t dropAt = platform::TickCount() + 1000 + random() % 501;
            while (running() && (hold != Hold::LogInAndDrop || platform::TickCount() < dropAt)) {
                uint64_t nextSend = platform::TickCount() + 1000;
                if (hold == Hold::BalanceEachSecond) {
                    const std::string request = lane.EncryptedRequest("Hold", CTestLane::BalanceRequestText());
                    lane.Send(request);
                    f.bytesSent += static_cast<long>(request.size());
                } else {
                    nextSend = platform::TickCount() + 200;
                }
                // What comes back until the next send; the server's close ends the hold.
                for (uint64_t now = platform::TickCount(); now < nextSend && running(); now = platform::TickCount()) {
                    const std::string frame = lane.Socket().NextFrame(static_cast<int>(nextSend - now));
                    if (!frame.empty())
                        CountFrame(frame, f);
                    else if (lane.Socket().PeerClosed())
                        break;
                }
                if (lane.Socket().PeerClosed()) {
                    ++f.closedByServer;
                    break;
                }
            }
        }
    });
}

CLaneAttack::Figures CLaneAttack::JunkAfterLogin(int seconds, const std::string& source)
{
    Figures figures;
    CTestLane lane;
    if (!LogInFrom(lane, source, figures))
        return figures;
    const std::string junk(1000, '\x03');
    const uint64_t end = platform::TickCount() + static_cast<uint64_t>(Clamp(seconds, kMaxSeconds)) * 1000;
    while (platform::TickCount() < end && !Stopped()) {
        // A failed send is taken as the server having closed the connection.
        if (!lane.Send(junk)) {
            ++figures.closedByServer;
            break;
        }
        figures.bytesSent += static_cast<long>(junk.size());
        const std::string answers = lane.Socket().ReadFor(5);
        figures.bytesReceived += static_cast<long>(answers.size());
        // What was read is thrown away each round, so the buffer does not grow for as long as the
        // load runs.
        lane.Socket().Pending().clear();
        if (lane.Socket().PeerClosed()) {
            ++figures.closedByServer;
            break;
        }
    }
    return figures;
}

CLaneAttack::Figures CLaneAttack::NeverReads(int seconds, const std::string& source)
{
    Figures figures;
    CTestLane lane;
    if (!LogInFrom(lane, source, figures))
        return figures;
    // Wrapping a session key costs more than a send: a round of requests is sent again.
    std::string round;
    for (int i = 0; i < 100; ++i)
        round += lane.EncryptedRequest("Deaf" + std::to_string(i), CTestLane::BalanceRequestText());
    SendRounds(lane.Socket().Fd(), round, EndAfter(seconds), false, figures);
    return figures;
}

CLaneAttack::Figures CLaneAttack::CancelFlood(int seconds, const std::string& source)
{
    Figures figures;
    CTestLane lane;
    if (!LogInFrom(lane, source, figures))
        return figures;
    if (!lane.Send(lane.EncryptedRequest("Work", CTestLane::BalanceRequestText()))) {
        figures.error = "the request was not sent";
        return figures;
    }
    std::string round;
    for (int i = 0; i < 100; ++i)
        round += CTestLane::CancelRequest(std::string(1000, 'C'));
    SendRounds(lane.Socket().Fd(), round, EndAfter(seconds), true, figures);
    return figures;
}

void CLaneAttack::SendRounds(int fd, const std::string& round, uint64_t end, bool read, Figures& figures) const
{
    size_t at = 0;
    char buffer[4096];
    while (platform::TickCount() < end && !Stopped()) {
        pollfd p{fd, static_cast<short>(read ? POLLIN | POLLOUT : POLLOUT), 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        if (p.revents & (POLLERR | POLLHUP)) {
            ++figures.closedByServer;
            return;
        }
        // Whatever the server says is read and dropped.
        if (p.revents & POLLIN) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                ++figures.closedByServer;
                return;
            }
            if (n > 0)
                figures.bytesReceived += n;
        }
        if (!(p.revents & POLLOUT))
            continue;
        const ssize_t n = ::send(fd, round.data() + at, round.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ++figures.closedByServer;
            return;
        }
        if (n > 0) {
            figures.bytesSent += n;
            at = (at + static_cast<size_t>(n)) % round.size();
        }
    }
}
