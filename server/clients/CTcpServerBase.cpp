#include "server/clients/CTcpServerBase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "server/clients/CTcpConnectionBase.h"

namespace {

constexpr int kSocketTimeoutMs = 30000;
constexpr int kStopWaitMs = 5000;
constexpr int kMaxLimit = 32000;
// Above this many live threads per allowed connection an accepted socket is closed at
// once instead of getting a refusal thread, so a flood of connections cannot grow the
// number of threads without bound.
constexpr int kRefusedThreadFactor = 2;

void SetSocketTimeouts(int fd)
{
    timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void CloseSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

CTcpServerBase::CTcpServerBase()
{
    m_AcceptEnded.Set();
}

CTcpServerBase::~CTcpServerBase()
{
    StopAccepting();
    {
        std::lock_guard<std::mutex> guard(m_AcceptLock);
        if (m_AcceptThread.joinable())
            m_AcceptThread.join();
    }
    ReapEndedWorkers(true);
    CloseListener();
}

int CTcpServerBase::SetMaxConnections(int limit)
{
    if (limit < 1 || limit > kMaxLimit)
        return -1;
    m_MaxConnections.store(limit);
    return 0;
}

int CTcpServerBase::Listen(unsigned short port, int backlog, const std::string& bindAddress)
{
    // The network start: a peer that closes while we send must not end the process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    CloseListener();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 2;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!bindAddress.empty() && ::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
        ::close(fd);
        return 3;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 3;
    }
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        return 4;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        m_Port = ntohs(bound.sin_port);
    else
        m_Port = port;
    m_Listener = fd;
    return 0;
}

void CTcpServerBase::CloseListener()
{
    if (m_Listener >= 0) {
        ::close(m_Listener);
        m_Listener = -1;
    }
}

int CTcpServerBase::StartAccepting()
{
    std::lock_guard<std::mutex> guard(m_AcceptLock);
    if (m_Listener < 0 || !m_AcceptEnded.IsSet())
        return 1;
    if (m_AcceptThread.joinable())
        m_AcceptThread.join();
    m_StopAccept.Reset();
    m_AcceptEnded.Reset();
    try {
        m_AcceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        m_AcceptEnded.Set();
        return 1;
    }
    return 0;
}

int CTcpServerBase::StopAccepting()
{
    m_StopAccept.Set();
    if (!m_AcceptEnded.Wait(kStopWaitMs))
        return 1;
    std::lock_guard<std::mutex> guard(m_AcceptLock);
    if (m_AcceptThread.joinable())
        m_AcceptThread.join();
    return 0;
}

void CTcpServerBase::AcceptLoop()
{
    for (;;) {
        pollfd fds[3] = {
            {m_StopAccept.Fd(), POLLIN, 0},
            {m_WorkerEnded.Fd(), POLLIN, 0},
            {m_Listener, POLLIN, 0},
        };
        int ready = ::poll(fds, 3, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (m_StopAccept.IsSet())
            break;
        if (ready <= 0)
            continue;
        if ((fds[1].revents & POLLIN) && m_WorkerEnded.TryAcquire())
            ReapEndedWorkers(false);
        if (fds[2].revents & POLLIN)
            Accept();
    }
    m_AcceptEnded.Set();
}

void CTcpServerBase::Accept()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(m_Listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors: the connection stays queued; do not spin on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            m_StopAccept.Wait(100);
        return;
    }
    const int limit = m_MaxConnections.load();
    const int live = m_LiveConnections.load();
    if (live >= limit * kRefusedThreadFactor) {
        CloseSocket(fd);
        return;
    }
    const bool refused = live >= limit;
    SetSocketTimeouts(fd);

    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);

    m_LiveConnections.fetch_add(1);
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    try {
        worker->thread = std::thread(
            [this, fd, peerText = std::string(dotted), refused, raw] { RunConnection(fd, peerText, refused, raw); });
    } catch (const std::system_error&) {
        CloseSocket(fd);
        m_LiveConnections.fetch_sub(1);
        return;
    }
    m_Workers.push_back(std::move(worker));
}

void CTcpServerBase::RunConnection(int socketFd, std::string peer, bool refused, Worker* worker)
{
    CTcpConnectionBase* connection = CreateConnection();
    if (connection) {
        connection->Attach(socketFd, g_LastConnectionNumber.fetch_add(1) + 1, peer, this);
        if (refused)
            connection->HandleRefusedSession();
        else
            connection->HandleSession();
        ReleaseConnection(connection);
    }
    CloseSocket(socketFd);
    // Last touch of the derived server: once the count drops, its destructor may finish.
    worker->ended.store(true);
    m_LiveConnections.fetch_sub(1);
    m_WorkerEnded.Set();
}

void CTcpServerBase::ReapEndedWorkers(bool all)
{
    std::list<std::unique_ptr<Worker>> done;
    {
        std::lock_guard<std::mutex> guard(m_WorkersLock);
        for (auto it = m_Workers.begin(); it != m_Workers.end();) {
            if (all || (*it)->ended.load()) {
                done.push_back(std::move(*it));
                it = m_Workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : done)
        if (worker->thread.joinable())
            worker->thread.join();
}
