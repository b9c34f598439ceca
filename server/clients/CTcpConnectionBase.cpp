/*
 * Moves bytes over one accepted socket and keeps the server's Worker record of the connection
 * current. The server attaches socket and record before it runs a handler; after that Send and
 * Receive leave marks in the record, and the Note methods add what the handler knows. Other
 * threads read those atomics to choose who gives way, and answer through flags and a socket
 * shutdown. The descriptor is never closed here, since the server does that once the handler has
 * returned.
 */
#include "server/clients/CTcpConnectionBase.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "server/clients/CTcpServerBase.h"

void CTcpConnectionBase::Attach(int socketFd, int connectionNumber, const std::string& peer,
                                CTcpServerBase* server, void* ticket)
{
    m_Ticket = ticket;
    m_Socket = socketFd;
    m_ConnectionNumber = connectionNumber;
    m_PeerAddress = peer;
    m_Server = server;
    m_PeerClosed = false;
}

int CTcpConnectionBase::Send(const std::string& text)
{
    if (m_Socket < 0)
        return -1;
    size_t sent = 0;
    // send may take only part: after 300 of 1000 bytes the next pass starts at offset 300. Empty
    // text returns 0 and does not count as a greeting.
    while (sent < text.size()) {
        // MSG_NOSIGNAL: a lane that has gone must not raise SIGPIPE in the server.
        ssize_t n = ::send(m_Socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Earlier bytes may already be out. The 30-second send timeout the server sets on the
            // socket also ends here.
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    if (m_Ticket != nullptr && sent > 0) {
        auto* worker = static_cast<CTcpServerBase::Worker*>(m_Ticket);
        worker->greeted.store(true);
        // Told to give way before it was greeted: now it has been (see
        // CTcpServerBase::MakeRoom).
        if (worker->closeOutright.load())
            ::shutdown(m_Socket, SHUT_RDWR);
    }
    return static_cast<int>(sent);
}

int CTcpConnectionBase::Receive(char* buffer, int maxBytes, int seconds, platform::Event* wake)
{
    if (m_Socket < 0 || maxBytes <= 0)
        return -1;
    if (m_PeerClosed)
        return 0;
    // poll skips a descriptor of -1, so a missing wake event needs no separate path.
    pollfd p[2] = {{m_Socket, POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    int ready;
    do {
        ready = ::poll(p, count, seconds < 0 ? 0 : seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // Something is ready and it is not the socket, so it must be the wake event, which is
    // therefore not null.
    if (p[0].revents == 0) {
        wake->TryAcquire();
        return 0;
    }
    // Heard before the bytes leave the socket: the accept thread, which peeks at a silent
    // connection before it makes it give way, then sees either the bytes or this mark.
    if (m_Ticket != nullptr)
        static_cast<CTcpServerBase::Worker*>(m_Ticket)->heard.store(true);
    ssize_t n;
    do {
        n = ::recv(m_Socket, buffer, static_cast<size_t>(maxBytes), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        // Remembered because 0 also means a quiet line; IsConnected tells the two apart.
        m_PeerClosed = true;
        return 0;
    }
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return static_cast<int>(n);
}

bool CTcpConnectionBase::IsConnected()
{
    if (m_Socket < 0 || m_PeerClosed)
        return false;
    pollfd p{m_Socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return false;
    if (ready == 0)
        return true;
    // A hang-up alone is not tested here, as unread bytes may remain; the peek below decides.
    if (p.revents & (POLLERR | POLLNVAL))
        return false;
    // Readable: either data is waiting (still connected) or the peer has closed.
    char probe;
    ssize_t n;
    do {
        n = ::recv(m_Socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n == 0)
        m_PeerClosed = true;
    return false;
}

int CTcpConnectionBase::Admit()
{
    if (m_Server == nullptr || m_Ticket == nullptr)
        return AtCapacity;
    return m_Server->Admit(static_cast<CTcpServerBase::Worker*>(m_Ticket));
}

void CTcpConnectionBase::NoteFrameBegun(bool begun)
{
    if (m_Ticket != nullptr)
        // Never 0 while begun: 0 says no frame.
        static_cast<CTcpServerBase::Worker*>(m_Ticket)->frameBegunMs.store(begun ? std::max<uint64_t>(platform::TickCount(), 1) : 0);
}

void CTcpConnectionBase::NoteWork()
{
    // Admit sets the first value; a later one moves the lane back in the order in which
    // ChooseGivingWay picks the quietest.
    if (m_Ticket != nullptr)
        static_cast<CTcpServerBase::Worker*>(m_Ticket)->workedAtMs.store(platform::TickCount());
}

void CTcpConnectionBase::NoteHoldsWork(bool holds)
{
    // While true, ChooseGivingWay passes this lane over, even with a stalled frame.
    if (m_Ticket != nullptr)
        static_cast<CTcpServerBase::Worker*>(m_Ticket)->holdsWork.store(holds);
}

bool CTcpConnectionBase::ToldToGiveWay() const
{
    if (m_Ticket == nullptr)
        return false;
    // The server's shutdown makes Receive return 0 just as a departed client does; these flags
    // show which it was.
    const auto* worker = static_cast<const CTcpServerBase::Worker*>(m_Ticket);
    return worker->givingWay.load() || worker->closeOutright.load();
}
