#include "server/clients/CTcpServerBase.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Descriptors.h"
#include "server/clients/CTcpConnectionBase.h"

namespace {

constexpr int kSocketTimeoutMs = 30000;
constexpr int kStopWaitMs = 5000;
constexpr int kMaxLimit = 32000;
// Connections that gave way still need a moment to end. Beyond the admitted limit and
// this many waiting budgets of live threads an accepted socket waits for one to end,
// so a flood cannot grow the number of threads without bound.
constexpr int kWaitingThreadFactor = 2;
constexpr int kHeldRetryMs = 1;
// "Lately" for the choice of the waiting connection that gives way: this window and
// the one before it.
constexpr uint64_t kRecentWindowMs = 2000;

void SetSocketTimeouts(int fd)
{
    timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The acknowledgement and the answer are two small writes; the answer must not
    // wait for the lane's delayed acknowledgement of the first.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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

int CTcpServerBase::SetWaitingBudget(int budget)
{
    if (budget < 1 || budget > kMaxLimit)
        return -1;
    m_WaitingBudget.store(budget);
    return 0;
}

void CTcpServerBase::SetGivingWay(int stalledFrameMs, int quietMs, int perPeerCeiling)
{
    m_StalledFrameMs.store(std::max(stalledFrameMs, 0));
    m_QuietMs.store(std::max(quietMs, 0));
    m_PerPeerCeiling.store(std::max(perPeerCeiling, 1));
}

int CTcpServerBase::AdmittedCount()
{
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    return m_Admitted;
}

int CTcpServerBase::WaitingCount()
{
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    return m_Waiting;
}

int CTcpServerBase::DescriptorCeiling() const
{
    const long limit = platform::OpenFileLimit();
    // Under a small limit the connections still get half of it.
    const long reserve = std::min<long>(m_DescriptorReserve.load(), limit / 2);
    return static_cast<int>(std::min<long>(limit - reserve, 1L << 30));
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
        // A newcomer held back by the thread cap waits for a thread to end; so does the
        // listen queue behind it.
        const bool held = m_Newcomer.socket >= 0;
        pollfd fds[3] = {
            {m_StopAccept.Fd(), POLLIN, 0},
            {m_WorkerEnded.Fd(), POLLIN, 0},
            {held ? -1 : m_Listener, POLLIN, 0},
        };
        int ready = ::poll(fds, 3, held ? kHeldRetryMs : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (m_StopAccept.IsSet())
            break;
        if ((fds[1].revents & POLLIN) && m_WorkerEnded.TryAcquire())
            ReapEndedWorkers(false);
        if (!held && (fds[2].revents & POLLIN))
            Accept();
        if (m_Newcomer.socket >= 0)
            Place();
    }
    if (m_Newcomer.socket >= 0) {
        CloseSocket(m_Newcomer.socket);
        m_Newcomer.socket = -1;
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
    // A new descriptor is the lowest free one: this high, nearly all are taken, and
    // the rest belongs to the listener, the journals, the log and the host links.
    if (fd >= DescriptorCeiling()) {
        CloseSocket(fd);
        return;
    }
    SetSocketTimeouts(fd);

    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    m_Newcomer.socket = fd;
    m_Newcomer.peer = dotted;
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    CountOpened(m_Newcomer.peer, platform::TickCount());
}

int CTcpServerBase::ThreadCap() const
{
    return m_MaxConnections.load() + kWaitingThreadFactor * m_WaitingBudget.load();
}

bool CTcpServerBase::Place()
{
    const int fd = m_Newcomer.socket;
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    MakeRoom();
    // Those that gave way are still ending: the newcomer waits for their threads.
    if (m_LiveConnections.load() >= ThreadCap())
        return false;
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    raw->socket = fd;
    raw->peer = m_Newcomer.peer;
    m_Newcomer.socket = -1;
    const bool refused = m_Admitted >= m_MaxConnections.load();
    m_LiveConnections.fetch_add(1);
    ++m_Waiting;
    try {
        worker->thread = std::thread(
            [this, fd, peerText = raw->peer, refused, raw] { RunConnection(fd, peerText, refused, raw); });
    } catch (const std::system_error&) {
        CloseSocket(fd);
        --m_Waiting;
        m_LiveConnections.fetch_sub(1);
        return true;
    }
    m_Workers.push_back(std::move(worker));
    return true;
}

void CTcpServerBase::CountOpened(const std::string& peer, uint64_t nowMs)
{
    if (nowMs - m_OpenedSinceMs >= kRecentWindowMs) {
        if (nowMs - m_OpenedSinceMs >= 2 * kRecentWindowMs)
            m_OpenedBefore.clear();
        else
            m_OpenedBefore.swap(m_OpenedNow);
        m_OpenedNow.clear();
        m_OpenedSinceMs = nowMs;
    }
    ++m_OpenedNow[peer];
}

int CTcpServerBase::RecentlyOpened(const std::string& peer) const
{
    int count = 0;
    if (auto it = m_OpenedNow.find(peer); it != m_OpenedNow.end())
        count += it->second;
    if (auto it = m_OpenedBefore.find(peer); it != m_OpenedBefore.end())
        count += it->second;
    return count;
}

void CTcpServerBase::MakeRoom()
{
    while (m_Waiting >= m_WaitingBudget.load()) {
        Worker* w = ChooseWaitingGivingWay();
        if (w == nullptr)
            // Every one has answered: the newcomer is served beyond the budget, within
            // the thread cap.
            return;
        w->standing = Standing::GivingWay;
        --m_Waiting;
        // Its handler sees the peer gone at its next receive and ends without a word.
        // One not greeted yet is shut once its greeting is out (CTcpConnectionBase::Send):
        // of the two stores, each side sees the other's.
        w->closeOutright.store(true);
        if (w->greeted.load())
            ::shutdown(w->socket, SHUT_RDWR);
    }
}

CTcpServerBase::Worker* CTcpServerBase::ChooseWaitingGivingWay()
{
    for (;;) {
        Worker* chosen = nullptr;
        // An address may have opened none lately: its old connection gives way all the same.
        int most = -1;
        // m_Workers is in order of arrival: the first of the address is its oldest.
        for (const auto& w : m_Workers) {
            if (w->standing != Standing::Waiting || w->heard.load())
                continue;
            const int opened = RecentlyOpened(w->peer);
            if (opened > most) {
                most = opened;
                chosen = w.get();
            }
        }
        if (chosen == nullptr)
            return nullptr;
        // Its answer may be waiting unread: then it has answered after all.
        char probe;
        if (::recv(chosen->socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            chosen->heard.store(true);
            continue;
        }
        // Its handler may have taken the bytes between the look at its mark and the peek.
        if (chosen->heard.load())
            continue;
        return chosen;
    }
}

int CTcpServerBase::Admit(Worker* worker)
{
    std::lock_guard<std::mutex> guard(m_WorkersLock);
    if (worker->standing == Standing::Admitted)
        return CTcpConnectionBase::Admitted;
    if (worker->standing != Standing::Waiting)
        return CTcpConnectionBase::GaveWay;
    const uint64_t now = platform::TickCount();
    if (m_Admitted >= m_MaxConnections.load()) {
        Worker* old = ChooseGivingWay(now);
        if (old == nullptr)
            return CTcpConnectionBase::AtCapacity;
        old->standing = Standing::GivingWay;
        old->givingWay.store(true);
        --m_Admitted;
        // Its handler sees this at its next receive, says so to its lane and ends.
        ::shutdown(old->socket, SHUT_RD);
    }
    worker->standing = Standing::Admitted;
    worker->workedAtMs.store(now);
    --m_Waiting;
    ++m_Admitted;
    return CTcpConnectionBase::Admitted;
}

CTcpServerBase::Worker* CTcpServerBase::ChooseGivingWay(uint64_t nowMs)
{
    const uint64_t stalledMs = static_cast<uint64_t>(m_StalledFrameMs.load());
    const uint64_t quietMs = static_cast<uint64_t>(m_QuietMs.load());
    Worker* stalled = nullptr;
    Worker* quiet = nullptr;
    std::map<std::string, int> perPeer;
    for (const auto& w : m_Workers) {
        if (w->standing != Standing::Admitted)
            continue;
        ++perPeer[w->peer];
        if (w->holdsWork.load())
            continue;
        const uint64_t begun = w->frameBegunMs.load();
        if (begun != 0 && nowMs - begun >= stalledMs && (stalled == nullptr || begun < stalled->frameBegunMs.load()))
            stalled = w.get();
        const uint64_t worked = w->workedAtMs.load();
        if (nowMs - worked >= quietMs && (quiet == nullptr || worked < quiet->workedAtMs.load()))
            quiet = w.get();
    }
    if (stalled != nullptr)
        return stalled;
    // Lanes behind one address are many lanes only up to the ceiling. m_Workers is in
    // order of arrival: the first match is the oldest.
    Worker* oldest = nullptr;
    int most = m_PerPeerCeiling.load();
    for (const auto& w : m_Workers) {
        if (w->standing != Standing::Admitted || w->holdsWork.load())
            continue;
        const int count = perPeer[w->peer];
        if (count > most) {
            most = count;
            oldest = w.get();
        }
    }
    return oldest != nullptr ? oldest : quiet;
}

void CTcpServerBase::RunConnection(int socketFd, std::string peer, bool refused, Worker* worker)
{
    CTcpConnectionBase* connection = CreateConnection();
    if (connection) {
        connection->Attach(socketFd, g_LastConnectionNumber.fetch_add(1) + 1, peer, this, worker);
        if (refused)
            connection->HandleRefusedSession();
        else
            connection->HandleSession();
        ReleaseConnection(connection);
    }
    {
        // Before the close: once closed, the number may name another socket, which
        // must never be shut in its place.
        std::lock_guard<std::mutex> guard(m_WorkersLock);
        if (worker->standing == Standing::Admitted)
            --m_Admitted;
        else if (worker->standing == Standing::Waiting)
            --m_Waiting;
        worker->standing = Standing::Ended;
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
