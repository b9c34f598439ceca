#include "utility/qvPipeServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Files.h"

namespace {

constexpr std::size_t kMaxFullName = 255;
constexpr std::size_t kPipePrefixLength = 9;   // the local pipe prefix \\.\pipe\ of a full name
// How long a listening socket that could not be made, or whose accept failed, stays
// closed before it is made again.
constexpr int kRetryPauseMs = 200;

bool MakePrivateFolder(const std::string& folder)
{
    if (!platform::MakeFolder(folder, 0700))
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return addr;
}

// A socket file that an earlier run left behind blocks the bind; it is removed only when
// nobody listens on it any more. Any other kind of file, or a live pipe, stays.
void RemoveStaleSocket(const sockaddr_un& addr)
{
    struct stat st {};
    if (::lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return;
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return;
    const bool stale = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       errno == ECONNREFUSED;
    ::close(probe);
    if (stale)
        ::unlink(addr.sun_path);
}

void CloseSocket(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

qvPipeServer::qvPipeServer(platform::Event* stopEvent, const qvString& pipeName, bool restrictAccess)
    : m_StopEvent(stopEvent), m_RestrictAccess(restrictAccess), m_PipeName(pipeName)
{
}

qvPipeServer::~qvPipeServer()
{
    try {
        while (!m_Connections.empty())
            PipeCloseConnection(m_Connections.back());
        CloseInstance();
    } catch (...) {
    }
}

qvString qvPipeServer::PipeFolder()
{
    if (const char* dir = std::getenv("KVT_PIPE_DIR"); dir != nullptr && *dir != '\0')
        return qvString(dir);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0')
        return qvString(platform::JoinPath(run, "corvanta-pipes"));
    return qvString::FromFormat("/tmp/corvanta-pipes-%u", static_cast<unsigned>(::geteuid()));
}

qvString qvPipeServer::SocketPath(const qvString& pipeName)
{
    std::string name(pipeName.c_str());
    if (name.size() > kMaxFullName - kPipePrefixLength)
        name.resize(kMaxFullName - kPipePrefixLength);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return qvString(PipeFolder().Std() + "/" + name);
}

void qvPipeServer::CloseInstance()
{
    if (m_Listener < 0)
        return;
    // Only the socket this engine bound goes: something else may stand at the path by now.
    // The bound socket keeps its inode alive, so the comparison holds until the close.
    struct stat st {};
    if (::lstat(m_SocketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == m_BoundDevice &&
        static_cast<std::uint64_t>(st.st_ino) == m_BoundInode)
        ::unlink(m_SocketPath.c_str());
    CloseSocket(m_Listener);
}

bool qvPipeServer::PipeCreateInstance()
{
    CloseInstance();
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un addr = AddressOf(m_SocketPath.Std());
    RemoveStaleSocket(addr);
    struct stat st {};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::lstat(m_SocketPath.c_str(), &st) != 0) {
        ::close(fd);
        return false;
    }
    m_Listener = fd;
    m_BoundDevice = static_cast<std::uint64_t>(st.st_dev);
    m_BoundInode = static_cast<std::uint64_t>(st.st_ino);
    if (::chmod(m_SocketPath.c_str(), m_RestrictAccess ? 0600 : 0666) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        CloseInstance();
        return false;
    }
    return true;
}

bool qvPipeServer::PeerAdmitted(int socket) const
{
    if (!m_RestrictAccess)
        return true;
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

void qvPipeServer::PipeConnectInstance()
{
    const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return;
        // The waiting client stays queued on a listener whose accept fails, which would
        // end every wait at once; a new listener drops it and starts afresh.
        CloseInstance();
        return;
    }
    if (!PeerAdmitted(fd)) {
        ::close(fd);
        return;
    }
    auto* record = new (std::nothrow) qvPipeConnection;
    if (record == nullptr) {
        ::close(fd);
        return;
    }
    try {
        m_Connections.push_back(record);
    } catch (...) {
        delete record;
        ::close(fd);
        return;
    }
    record->m_Socket = fd;
    record->m_UserContext = m_UserContext;
    record->m_Owner = this;
    record->m_Callback = m_Callback;
    m_LatestConnection = record;
    PipeWriteCompleted(0, 0, record);
}

void qvPipeServer::PipeWriteCompleted(int errorCode, std::size_t bytesTransferred, qvPipeConnection* record)
{
    if (errorCode != 0 || bytesTransferred != record->m_ExpectedWriteSize) {
        PipeCloseConnection(record);
        return;
    }
    // Back to reading: the next wait watches the socket for the next request.
    record->m_Writing = false;
    record->m_ExpectedWriteSize = 0;
}

void qvPipeServer::PipeReadCompleted(qvPipeConnection* record)
{
    // MSG_TRUNC makes recv report a message's real length, so an oversize request is
    // seen as such rather than as a cut one.
    const ssize_t n = ::recv(record->m_Socket, record->m_Request, qvPipeConnection::kBufferSize,
                             MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0 || static_cast<std::size_t>(n) > qvPipeConnection::kBufferSize) {
        PipeCloseConnection(record);
        return;
    }
    record->m_Request[n] = '\0';
    record->m_Reply[0] = '\0';
    if (record->m_Callback != nullptr) {
        try {
            record->m_Callback(record->m_UserContext, record->m_Request, record->m_Reply,
                               qvPipeConnection::kBufferSize);
        } catch (...) {
            PipeCloseConnection(record);
            return;
        }
    }
    record->m_Reply[qvPipeConnection::kBufferSize - 1] = '\0';
    record->m_ExpectedWriteSize = std::strlen(record->m_Reply) + 1;
    record->m_Writing = true;
    PipeSendReply(record);
}

void qvPipeServer::PipeSendReply(qvPipeConnection* record)
{
    const ssize_t n = ::send(record->m_Socket, record->m_Reply, record->m_ExpectedWriteSize,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;   // the peer's queue is full; the wait watches for room
    if (n < 0)
        PipeWriteCompleted(errno, 0, record);
    else
        PipeWriteCompleted(0, static_cast<std::size_t>(n), record);
}

void qvPipeServer::PipeCloseConnection(qvPipeConnection* record)
{
    if (record == nullptr)
        return;
    CloseSocket(record->m_Socket);
    if (record->m_Owner != nullptr && record->m_Owner->m_LatestConnection == record)
        record->m_Owner->m_LatestConnection = nullptr;
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it) {
        if (*it == record) {
            m_Connections.erase(it);
            break;
        }
    }
    delete record;
}

bool qvPipeServer::Run()
{
    // A stop event without a descriptor could never end the wait.
    if (m_StopEvent == nullptr || m_StopEvent->Fd() < 0)
        return false;
    // A cut path would name another pipe's socket, or one outside the private folder.
    m_SocketPath = SocketPath(m_PipeName);
    if (m_SocketPath.Length() >= sizeof(sockaddr_un::sun_path))
        return false;
    const qvString folder = PipeFolder();
    if (!MakePrivateFolder(folder.Std()))
        return false;

    std::uint64_t retryAt = 0;
    if (!PipeCreateInstance())
        retryAt = platform::TickCount() + kRetryPauseMs;

    std::vector<pollfd> fds;
    std::vector<qvPipeConnection*> polled;
    for (;;) {
        if (m_Listener < 0 && retryAt == 0)
            retryAt = platform::TickCount() + kRetryPauseMs;
        int timeout = -1;
        if (m_Listener < 0) {
            const std::uint64_t now = platform::TickCount();
            timeout = retryAt > now ? static_cast<int>(retryAt - now) : 0;
        }

        fds.clear();
        polled.clear();
        fds.push_back({m_StopEvent->Fd(), POLLIN, 0});
        const bool listening = m_Listener >= 0;
        if (listening)
            fds.push_back({m_Listener, POLLIN, 0});
        const std::size_t firstConnection = fds.size();
        for (qvPipeConnection* c : m_Connections) {
            fds.push_back({c->m_Socket, static_cast<short>(c->m_Writing ? POLLOUT : POLLIN), 0});
            polled.push_back(c);
        }

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            platform::SleepMs(kRetryPauseMs);   // out of kernel memory: wait, never spin

        // The stop wins over everything else that is ready in the same wake-up.
        if (m_StopEvent->IsSet()) {
            while (!m_Connections.empty())
                PipeCloseConnection(m_Connections.back());
            CloseInstance();
            return true;
        }
        if (ready > 0) {
            for (std::size_t i = 0; i < polled.size(); ++i) {
                const short events = fds[firstConnection + i].revents;
                qvPipeConnection* c = polled[i];
                if (events == 0)
                    continue;
                if (events & POLLNVAL)
                    PipeCloseConnection(c);
                else if (c->m_Writing)
                    PipeSendReply(c);
                else
                    PipeReadCompleted(c);
            }
            if (listening && fds[1].revents != 0) {
                if (fds[1].revents & (POLLERR | POLLNVAL | POLLHUP))
                    CloseInstance();
                else
                    PipeConnectInstance();
            }
        }
        if (m_Listener < 0 && retryAt != 0 && platform::TickCount() >= retryAt) {
            retryAt = 0;
            if (!PipeCreateInstance())
                retryAt = platform::TickCount() + kRetryPauseMs;
        }
    }
}
