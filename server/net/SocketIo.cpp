/*
 * Carries out lookups, connects, reads and writes so that the waiting happens in places a deadline
 * and a cancel event can end. FinishConnect, ReceiveWithin and SendAll wait in WaitForSocket,
 * while recv and send themselves are called with MSG_DONTWAIT and so return at once even on a
 * blocking socket. Name lookup cannot be polled, so ResolveIPv4 runs it on a detached thread and
 * waits for that thread's event. Callers get failures through the error argument, which is not
 * cleared on success.
 */
#include "server/net/SocketIo.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "server/net/WinsockErrors.h"

namespace net {

namespace {
// Travels through both helpers: DeadlineAfter(-1) gives this value, RemainingMs turns it back into
// -1, and poll() takes that as no limit.
constexpr uint64_t kNoDeadline = UINT64_MAX;
}

uint64_t DeadlineAfter(int timeoutMs)
{
    if (timeoutMs < 0)
        return kNoDeadline;
    return platform::TickCount() + static_cast<uint64_t>(timeoutMs);
}

int RemainingMs(uint64_t deadline)
{
    if (deadline == kNoDeadline)
        return -1;
    const uint64_t now = platform::TickCount();
    if (now >= deadline)
        return 0;
    const uint64_t left = deadline - now;
    // poll() takes an int; without the cap a very long wait could turn negative and be read as no
    // limit.
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

WaitResult WaitForSocket(int socket, short events, uint64_t deadline, platform::Event* cancel, int& error)
{
    for (;;) {
        pollfd fds[2] = {{socket, events, 0}, {cancel != nullptr ? cancel->Fd() : -1, POLLIN, 0}};
        const nfds_t count = cancel != nullptr ? 2 : 1;
        // The time left is worked out anew on each pass, so signals do not stretch the wait: with
        // 500 ms to go, an interruption after 200 ms polls again for 300.
        const int rc = ::poll(fds, count, RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            error = WinsockErrorFromErrno(errno);
            return WaitResult::Failed;
        }
        // Has to come before the test for Ready, which accepts any bit and would take a bad
        // descriptor for a usable one.
        if (fds[0].revents & POLLNVAL) {
            error = kWsaEnotsock;
            return WaitResult::Failed;
        }
        // poll() reports POLLHUP and POLLERR unasked, so Ready can also mean a closed or broken
        // connection; the caller's next socket call finds out which. When the socket and the
        // cancel event are both up, the socket wins.
        if (fds[0].revents != 0)
            return WaitResult::Ready;
        if (cancel != nullptr && fds[1].revents != 0)
            return WaitResult::Shutdown;
        if (rc == 0 || RemainingMs(deadline) == 0)
            return WaitResult::TimedOut;
    }
}

namespace {

// Atomic because SetNameLookup may replace it while other threads start lookups. Each lookup loads
// it once, so a running one keeps the resolver it began with.
std::atomic<NameLookup> g_NameLookup{::getaddrinfo};

// Shared by the caller and the resolver thread, so either may leave first.
struct PendingLookup {
    std::string host;
    platform::Event done{true, false};
    int result = EAI_AGAIN;
    int systemError = 0;
    in_addr address{};
};

void RunLookup(const std::shared_ptr<PendingLookup>& lookup, NameLookup resolve)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = resolve(lookup->host.c_str(), nullptr, &hints, &found);
    // Saved at once, since freeaddrinfo below may change errno; it matters for EAI_SYSTEM, where
    // getaddrinfo leaves the real cause there.
    lookup->systemError = errno;
    if (rc == 0 && found == nullptr)
        rc = EAI_NONAME;
    // Only the first entry is used; the AF_INET hint is what makes the cast to sockaddr_in valid.
    if (rc == 0)
        lookup->address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    if (found != nullptr)
        ::freeaddrinfo(found);
    lookup->result = rc;
    // Must stay last: the caller reads the result and the address as soon as this event is set.
    lookup->done.Set();
}

} // namespace

void SetNameLookup(NameLookup lookup)
{
    g_NameLookup = lookup != nullptr ? lookup : ::getaddrinfo;
}

bool ResolveIPv4(const std::string& host, in_addr& address, int& error, platform::Event* cancel, int timeoutMs)
{
    if (!host.empty() && ::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    auto lookup = std::make_shared<PendingLookup>();
    lookup->host = host;
    try {
        // The thread holds its own copy of the shared pointer, so the lookup data outlives a
        // caller that stops waiting. If no thread can be started, the constructor throws and the
        // caller sees a temporary lookup failure.
        std::thread(RunLookup, lookup, g_NameLookup.load()).detach();
    } catch (const std::system_error&) {
        error = WinsockErrorFromAddrInfo(EAI_AGAIN, 0);
        return false;
    }
    // Only the lookup's own end counts; the event's lock also orders its results
    // before the reads below.
    platform::Event* ends[] = {&lookup->done, cancel};
    // A negative timeoutMs becomes 0 here, unlike in DeadlineAfter, where it means no limit.
    const int woken = platform::WaitAny(ends, cancel != nullptr ? 2 : 1, timeoutMs < 0 ? 0 : timeoutMs);
    // Index 0 is the lookup's own event. On any other outcome the thread may still be writing its
    // results, so they are not read and EAI_AGAIN stands in for them.
    if (woken != 0 || !lookup->done.IsSet()) {
        error = WinsockErrorFromAddrInfo(EAI_AGAIN, 0);
        return false;
    }
    if (lookup->result != 0) {
        error = WinsockErrorFromAddrInfo(lookup->result, lookup->systemError);
        return false;
    }
    address = lookup->address;
    return true;
}

int CreateStreamSocket(int& error)
{
    // SOCK_CLOEXEC keeps the socket from passing to a program started with exec, which would hold
    // the connection open after this process closes it.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        error = WinsockErrorFromErrno(errno);
        return s;
    }
    // The links write whole records; a write must not wait for the peer to
    // acknowledge the one before (a delayed acknowledgement holds it 40 ms).
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

bool SetBlockingMode(int socket, bool blocking, int& error)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        error = WinsockErrorFromErrno(errno);
        return false;
    }
    // Changes the one bit and keeps the other status flags; when the mode is already right, the
    // second fcntl is skipped.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) < 0) {
        error = WinsockErrorFromErrno(errno);
        return false;
    }
    return true;
}

ConnectResult FinishConnect(int socket, uint64_t deadline, platform::Event* cancel, int& error)
{
    switch (WaitForSocket(socket, POLLOUT, deadline, cancel, error)) {
    case WaitResult::Failed:
        return ConnectResult::Failed;
    case WaitResult::TimedOut:
    case WaitResult::Shutdown:
        // A set cancel event is reported as a time-out as well, and error is not written in either
        // case.
        return ConnectResult::TimedOut;
    case WaitResult::Ready:
        break;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // A writable socket only shows that the attempt has ended. SO_ERROR tells how: 0 means
    // connected, while ECONNREFUSED, for example, gives Refused.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &length) < 0) {
        error = WinsockErrorFromErrno(errno);
        return ConnectResult::Failed;
    }
    if (soError != 0) {
        error = WinsockErrorFromErrno(soError);
        return ConnectResult::Refused;
    }
    return ConnectResult::Connected;
}

bool IsSocketConnected(int socket)
{
    if (socket == kInvalidSocket)
        return false;
    pollfd fd{socket, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&fd, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || (fd.revents & POLLNVAL))
        return false;
    const bool readable = (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;

    char byte;
    ssize_t peeked;
    do {
        // MSG_PEEK leaves the byte in the queue for the next real receive.
        peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    if (peeked < 0) {
        switch (WinsockErrorFromErrno(errno)) {
        case kWsaEwouldblock:
            peeked = 0;
            break;
        case kWsaEinprogress:
            return true;
        case kWsaEfault: case kWsaEinval: case kWsaEnotsock: case kWsaEmsgsize:
        case kWsaEopnotsupp: case kWsaEnetdown: case kWsaEnetreset: case kWsaEconnaborted:
        case kWsaEisconn: case kWsaEshutdown: case kWsaEtimedout: case kWsaEconnreset:
        case kWsaEnotconn:
            return false;
        default:
            break;
        }
    }
    // A close shows as readable with nothing to read. An idle connection has peeked 0 but is not
    // readable, so it counts as connected; with data waiting, peeked is 1 and it counts too.
    return !(peeked == 0 && readable);
}

bool IsSocketDataAvailable(int socket)
{
    int waiting = 0;
    // A peer that closed with nothing left to read gives 0 here, so false does not mean that the
    // connection is still up.
    return socket != kInvalidSocket && ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

int ReceiveSome(int socket, char* buffer, std::size_t size, int& error)
{
    ssize_t got;
    do {
        // With nothing waiting this returns -1 and the would-block number rather than waiting, so
        // callers test for data first or accept that error.
        got = ::recv(socket, buffer, size, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = WinsockErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int>(got);
}

int ReceiveWithin(int socket, char* buffer, std::size_t size, int timeoutMs, platform::Event* cancel, int& error)
{
    if (socket == kInvalidSocket)
        return 0;
    if (timeoutMs == 0)
        return IsSocketDataAvailable(socket) ? ReceiveSome(socket, buffer, size, error) : 0;
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    // What arrives is acknowledged at once: a peer that writes twice without
    // Nagle switched off would otherwise hold its second write (the answer after
    // the session ticket) until our delayed acknowledgement, 40 ms.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    for (;;) {
        // A closed or broken connection wakes the wait at once, so it needs no
        // check of its own; the read itself tells data from the end.
        const WaitResult waited = WaitForSocket(socket, POLLIN, deadline, cancel, error);
        if (waited == WaitResult::Failed)
            return -1;
        ssize_t got;
        do {
            // Read even after a time-out or a set cancel event, so bytes that arrived at the last
            // moment are still returned.
            got = ::recv(socket, buffer, size, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got > 0)
            return static_cast<int>(got);
        const bool nothingYet = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        // Only a socket reported ready that then has nothing to read goes round again, still
        // against the same deadline.
        if (waited != WaitResult::Ready || !nothingYet)
            return 0;
    }
}

int SendAll(int socket, const char* bytes, std::size_t length, platform::Event* cancel, int& error)
{
    // One deadline covers the whole message and is not renewed by progress. It is checked only
    // when the kernel's send buffer is full.
    const uint64_t deadline = DeadlineAfter(kSendTimeoutMs);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // After a short send the rest follows from where it stopped: if 6000 of 10000 bytes
            // were taken, the next call offers 4000 from bytes + 6000.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = WinsockErrorFromErrno(errno);
            return -1;
        }
        const WaitResult waited = WaitForSocket(socket, POLLOUT, deadline, cancel, error);
        // WaitForSocket sets error only for Failed, so these two outcomes need a number of their
        // own. Part of the message may already be sent when -1 is returned.
        if (waited == WaitResult::TimedOut || waited == WaitResult::Shutdown)
            error = kWsaEtimedout;
        if (waited != WaitResult::Ready)
            return -1;
    }
    return static_cast<int>(sent);
}

void CloseSocket(int& socket)
{
    if (socket == kInvalidSocket)
        return;
    int ignored;
    SetBlockingMode(socket, true, ignored);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    // Resetting the caller's variable makes a second close do nothing; otherwise it could hit an
    // unrelated descriptor that had been given the same number.
    socket = kInvalidSocket;
}

} // namespace net
