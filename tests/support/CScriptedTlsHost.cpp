/*
 * Runs a TLS server on the loopback address whose answers, and failures to answer, are chosen by a
 * script. One thread accepts connections, numbers them from 0 and gives each a worker, which
 * shakes hands, runs the script and then waits for the client to close. OpenSSL never touches the
 * socket: Pump feeds received bytes into one memory BIO, Drain moves OpenSSL's output from the
 * other into m_Queued, and Flush sends it. That gap lets a script cut, join or replace TLS
 * records. What each connection received is kept in the host under m_Lock, so other threads can
 * read it while workers run.
 */
#include "CScriptedTlsHost.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int kHandshakeTimeoutMs = 5000;
// Upper limit on how long a connection is kept open after its script has returned.
constexpr int kAfterScriptWaitMs = 10000;

// send may take only part of the data: if 60 of 100 bytes go out, the loop sends the other 40.
// MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE could
// end the whole test process.
bool SendAllBytes(int socket, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CScriptedTlsConnection::CScriptedTlsConnection(CScriptedTlsHost& host, int socket, int index)
    : m_Host(host)
    , m_Socket(socket)
    , m_Index(index)
{
}

CScriptedTlsConnection::~CScriptedTlsConnection()
{
    // SSL_free also frees both BIOs, which SSL_set_bio handed over to the SSL object.
    if (m_Ssl != nullptr)
        SSL_free(m_Ssl);
    CloseTcp();
}

// Waits for one batch of bytes and hands it to OpenSSL's input; the caller must then call an SSL
// function to decode it. False can mean a timeout, a stop, a poll error or a closed peer, and only
// the last sets m_PeerClosed.
bool CScriptedTlsConnection::Pump(int timeoutMs)
{
    if (m_Socket < 0 || m_PeerClosed)
        return false;
    pollfd fds[2] = {{m_Socket, POLLIN, 0}, {m_Host.m_Stop.Fd(), POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // A stop wins over data that is ready at the same moment, so a busy client cannot delay Stop.
    if (rc <= 0 || fds[1].revents != 0)
        return false;
    char buffer[16384];
    const ssize_t got = ::recv(m_Socket, buffer, sizeof buffer, 0);
    // A receive error, such as a reset, counts as the peer having closed, just like an orderly end
    // of stream.
    if (got <= 0) {
        m_PeerClosed = true;
        return false;
    }
    BIO_write(m_Incoming, buffer, static_cast<int>(got));
    return true;
}

// Must follow each SSL call that can produce output; otherwise the records stay in the BIO and
// Flush has nothing to send.
void CScriptedTlsConnection::Drain()
{
    char chunk[16384];
    int got;
    while ((got = BIO_read(m_Outgoing, chunk, sizeof chunk)) > 0)
        m_Queued.append(chunk, static_cast<std::size_t>(got));
}

bool CScriptedTlsConnection::Handshake()
{
    m_Ssl = SSL_new(m_Host.m_Context.get());
    m_Incoming = BIO_new(BIO_s_mem());
    m_Outgoing = BIO_new(BIO_s_mem());
    // An empty input BIO then reports "try again" instead of end of file, so SSL_get_error gives
    // WANT_READ and the loops know to call Pump.
    BIO_set_mem_eof_return(m_Incoming, -1);
    SSL_set_bio(m_Ssl, m_Incoming, m_Outgoing);
    SSL_set_accept_state(m_Ssl);
    const uint64_t deadline = platform::TickCount() + kHandshakeTimeoutMs;
    for (;;) {
        const int rc = SSL_do_handshake(m_Ssl);
        Drain();
        // Output goes out before the result is looked at, so the last handshake messages, or the
        // alert for a failed handshake, still reach the client.
        if (!Flush())
            return false;
        if (rc == 1)
            return true;
        // Writes to a memory BIO do not block, so a need for more input is the one result worth
        // another round.
        if (SSL_get_error(m_Ssl, rc) != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return false;
        }
        const uint64_t now = platform::TickCount();
        // The deadline is tested first because the subtraction is unsigned and would wrap once now
        // had passed it.
        if (now >= deadline || !Pump(static_cast<int>(deadline - now)))
            return false;
    }
}

// Reads until new data has arrived, or with untilEtx until an ETX is among it. The decrypted bytes
// are appended to the host's record for this connection, which is also where the test for
// completion looks.
bool CScriptedTlsConnection::ReadRequest(int timeoutMs, bool untilEtx)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    // Only bytes after this position count. If an earlier request left 40 bytes, the search starts
    // at 40 and does not find that request's ETX again.
    const std::size_t before = Received().size();
    for (;;) {
        char buffer[16384];
        int got = 0;
        while ((got = SSL_read(m_Ssl, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> guard(m_Host.m_Lock);
            m_Host.m_Received[static_cast<std::size_t>(m_Index)].append(buffer, static_cast<std::size_t>(got));
        }
        const int error = SSL_get_error(m_Ssl, got);
        Drain();
        Flush();
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_PeerCloseNotify = true;
            std::lock_guard<std::mutex> guard(m_Host.m_Lock);
            m_Host.m_CloseNotify[static_cast<std::size_t>(m_Index)] = true;
        }
        // Tested before the error, so a complete request followed at once by close_notify or a TCP
        // close still succeeds.
        const std::string received = Received();
        if (untilEtx ? received.find('\x03', before) != std::string::npos : received.size() > before)
            return true;
        if (error != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return false;
        }
        const uint64_t now = platform::TickCount();
        if (now >= deadline || !Pump(static_cast<int>(deadline - now)))
            return false;
    }
}

// Encrypts into m_Queued without sending. Several writes can thus leave in one Flush, or be cut
// short by FlushPart. Empty input is skipped because SSL_write has no defined result for zero
// bytes.
void CScriptedTlsConnection::Write(const std::string& bytes)
{
    if (!bytes.empty())
        SSL_write(m_Ssl, bytes.data(), static_cast<int>(bytes.size()));
    Drain();
}

// SSL_shutdown is called once, which produces our close_notify without waiting for the client's.
// It lands behind any answer already queued.
void CScriptedTlsConnection::QueueCloseNotify()
{
    SSL_shutdown(m_Ssl);
    Drain();
}

bool CScriptedTlsConnection::Flush()
{
    const bool ok = m_Queued.empty() || (m_Socket >= 0 && SendAllBytes(m_Socket, m_Queued.data(), m_Queued.size()));
    // The queue is emptied even when sending fails, so a later Flush does not repeat bytes that
    // may have been partly sent.
    m_Queued.clear();
    return ok;
}

// Sends the first count encrypted bytes and drops the rest for good: with 40 queued and a count of
// 10, 30 are lost. The client's TLS stream cannot continue after such a cut, so the connection
// should be closed next.
bool CScriptedTlsConnection::FlushPart(std::size_t count)
{
    if (count < m_Queued.size())
        m_Queued.resize(count);
    return Flush();
}

bool CScriptedTlsConnection::Send(const std::string& bytes)
{
    Write(bytes);
    return Flush();
}

// Bypasses encryption. Queued TLS records go first, so the raw bytes follow them on the wire; it
// also works before any handshake, when the queue is empty.
bool CScriptedTlsConnection::SendRaw(const std::string& bytes)
{
    return Flush() && m_Socket >= 0 && SendAllBytes(m_Socket, bytes.data(), bytes.size());
}

void CScriptedTlsConnection::Pause(int ms)
{
    m_Host.m_Stop.Wait(ms);
}

// Returns true only when the TCP connection ends; a close_notify alone is recorded and the wait
// goes on. Late data is still decrypted and recorded.
bool CScriptedTlsConnection::WaitForPeerClose(int timeoutMs)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        char buffer[16384];
        int got = 0;
        // m_Ssl is null if no handshake was begun.
        while (m_Ssl != nullptr && (got = SSL_read(m_Ssl, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> guard(m_Host.m_Lock);
            m_Host.m_Received[static_cast<std::size_t>(m_Index)].append(buffer, static_cast<std::size_t>(got));
        }
        if (m_Ssl != nullptr && SSL_get_error(m_Ssl, got) == SSL_ERROR_ZERO_RETURN && !m_PeerCloseNotify) {
            m_PeerCloseNotify = true;
            std::lock_guard<std::mutex> guard(m_Host.m_Lock);
            m_Host.m_CloseNotify[static_cast<std::size_t>(m_Index)] = true;
        }
        // The OpenSSL error queue belongs to the thread, and a leftover entry would distort the
        // next SSL_get_error.
        ERR_clear_error();
        if (m_PeerClosed)
            return true;
        const uint64_t now = platform::TickCount();
        // After CloseTcp there is no peer left to wait for, so scripts that close the socket
        // themselves end without the delay.
        if (m_Socket < 0 || now >= deadline)
            return false;
        // When Pump fails because the peer closed, the loop goes round once more to read what is
        // left in the BIO before returning true.
        if (!Pump(static_cast<int>(deadline - now)) && !m_PeerClosed)
            return false;
    }
}

void CScriptedTlsConnection::CloseTcp()
{
    if (m_Socket >= 0) {
        ::close(m_Socket);
        m_Socket = -1;
    }
}

// Needs TLS 1.2 or older: TLS 1.3 has no renegotiation, so SSL_renegotiate fails and this returns
// false. With finish false it returns once the HelloRequest is sent.
bool CScriptedTlsConnection::Renegotiate(bool finish)
{
    // The server's part starts with the HelloRequest; the rest of the new
    // handshake is driven by reads, as the client's records come in.
    if (SSL_renegotiate(m_Ssl) != 1 || SSL_do_handshake(m_Ssl) != 1) {
        ERR_clear_error();
        return false;
    }
    Drain();
    if (!Flush())
        return false;
    const uint64_t deadline = platform::TickCount() + kHandshakeTimeoutMs;
    bool started = false;
    while (finish) {
        char buffer[16384];
        const int got = SSL_read(m_Ssl, buffer, sizeof buffer);
        // Before the client answers, SSL_in_init is 0, just as it is after completion. Only a
        // change from 1 back to 0 shows that the new handshake is done.
        started = started || SSL_in_init(m_Ssl) == 1;
        Drain();
        if (!Flush())
            return false;
        if (started && SSL_in_init(m_Ssl) == 0)
            return true;
        // The client may send application data before it answers the HelloRequest; it is recorded
        // as part of the request, not lost.
        if (got > 0) {
            std::lock_guard<std::mutex> guard(m_Host.m_Lock);
            m_Host.m_Received[static_cast<std::size_t>(m_Index)].append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (SSL_get_error(m_Ssl, got) != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return false;
        }
        const uint64_t now = platform::TickCount();
        if (now >= deadline || !Pump(static_cast<int>(deadline - now)))
            return false;
    }
    return true;
}

bool CScriptedTlsConnection::Resumed() const
{
    return m_Ssl != nullptr && SSL_session_reused(m_Ssl) == 1;
}

std::string CScriptedTlsConnection::Received() const
{
    return m_Host.Received(m_Index);
}

// The context takes its own references to the certificate and key, so the caller's object need not
// outlive the host.
CScriptedTlsHost::CScriptedTlsHost(const CTestCertificate& certificate)
    : m_Context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
{
    SSL_CTX_set_min_proto_version(m_Context.get(), TLS1_2_VERSION);
    SSL_CTX_use_certificate(m_Context.get(), certificate.m_Certificate.get());
    SSL_CTX_use_PrivateKey(m_Context.get(), certificate.m_Key.get());
}

void CScriptedTlsHost::SetMaxProtocol(int version)
{
    SSL_CTX_set_max_proto_version(m_Context.get(), version);
}

// Replaces the constructor's TLS 1.2 minimum with a range of TLS 1.0 to 1.1. Like SetMaxProtocol,
// it affects only connections whose SSL object is created afterwards.
void CScriptedTlsHost::OfferOnlyOldProtocols()
{
    // The old protocols need the lowest security level to be offered at all.
    SSL_CTX_set_security_level(m_Context.get(), 0);
    SSL_CTX_set_min_proto_version(m_Context.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(m_Context.get(), TLS1_1_VERSION);
}

// Threads must be joined first, since destroying a joinable std::thread terminates the process.
CScriptedTlsHost::~CScriptedTlsHost()
{
    Stop();
}

// Returns the listening socket, or -1 on failure. Port 0 lets the system choose a free port.
int CScriptedTlsHost::Listen(int port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    // The port is taken again after a refusing spell, beside its connections in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, SOMAXCONN) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The script is shared by all workers and may run on several threads at once, so state it captures
// needs its own locking.
bool CScriptedTlsHost::Start(Script script)
{
    m_Script = std::move(script);
    m_Listener = Listen(0);
    if (m_Listener < 0)
        return false;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_Listener);
        m_Listener = -1;
        return false;
    }
    // Kept so that the accept loop can listen on the same port again after a spell of refusing.
    m_Port = ntohs(address.sin_port);
    m_Acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: the acceptor is joined first so that no worker can be added after the swap,
// and it alone touches m_Listener while it runs. A second call finds nothing left to join or
// close.
void CScriptedTlsHost::Stop()
{
    m_Stop.Set();
    if (m_Acceptor.joinable())
        m_Acceptor.join();
    std::map<int, std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The workers are joined outside the lock because each takes m_Lock to finish; joining
        // them under it would deadlock.
        workers.swap(m_Workers);
        m_Ended.clear();
    }
    for (auto& [index, worker] : workers)
        worker.join();
    if (m_Listener >= 0) {
        ::close(m_Listener);
        m_Listener = -1;
    }
}

void CScriptedTlsHost::AcceptLoop()
{
    for (;;) {
        // Closing the listener makes the system itself refuse connects. If listening again fails,
        // m_Listener stays -1 and the next round retries.
        if (m_RefuseConnections && m_Listener >= 0) {
            ::close(m_Listener);
            m_Listener = -1;
        } else if (!m_RefuseConnections && m_Listener < 0) {
            m_Listener = Listen(m_Port);
        }
        pollfd fds[2] = {{m_Listener, POLLIN, 0}, {m_Stop.Fd(), POLLIN, 0}};
        // The 20 ms limit bounds how long a change of m_RefuseConnections goes unnoticed. poll
        // ignores a negative descriptor, so this also works while nothing listens.
        const int rc = ::poll(fds, 2, 20);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || fds[1].revents != 0)
            return;
        if (m_Listener < 0 || (fds[0].revents & POLLIN) == 0)
            continue;
        const int socket = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Threads that have reported their end are collected at each new connection, so a long run
        // does not pile up finished threads.
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            for (int done : m_Ended) {
                const auto it = m_Workers.find(done);
                if (it != m_Workers.end()) {
                    ended.push_back(std::move(it->second));
                    m_Workers.erase(it);
                }
            }
            m_Ended.clear();
            // The three vectors grow together, so one number indexes them all: the first
            // connection gets 0, the next 1.
            const int index = static_cast<int>(m_Received.size());
            m_Received.emplace_back();
            m_CloseNotify.push_back(false);
            m_Resumed.push_back(false);
            // The worker is stored under the lock that it needs to report its end, so its number
            // cannot reach m_Ended before its m_Workers entry exists.
            m_Workers.emplace(index, std::thread([this, socket, index] { Serve(socket, index); }));
        }
        for (std::thread& worker : ended)
            worker.join();
    }
}

void CScriptedTlsHost::Serve(int socket, int index)
{
    // Declared before the connection and so destroyed after it: on every return path the socket is
    // closed before the connection counts as finished.
    struct Finished {
        CScriptedTlsHost& host;
        int index;
        ~Finished()
        {
            std::lock_guard<std::mutex> guard(host.m_Lock);
            ++host.m_Finished;
            host.m_Ended.push_back(index);
        }
    } finished{*this, index};
    CScriptedTlsConnection connection(*this, socket, index);
    if (m_Refuse || (m_RefuseWhen && m_RefuseWhen(index))) {
        // Wait for the ClientHello, then a fatal handshake_failure alert.
        pollfd fd{socket, POLLIN, 0};
        if (::poll(&fd, 1, kHandshakeTimeoutMs) > 0) {
            char hello[16384];
            (void)::recv(socket, hello, sizeof hello, 0);
            // The length 7 is needed because the text contains a zero byte; without it the string
            // would end after three bytes.
            connection.SendRaw(std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
        }
        return;
    }
    if (!connection.Handshake())
        return;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Resumed[static_cast<std::size_t>(index)] = connection.Resumed();
    }
    if (m_Script)
        m_Script(connection);
    // Sends whatever the script wrote but did not flush.
    connection.Flush();
    // Keeps the socket open so the client decides when to end, which gives it time to read the
    // answer and lets its close_notify be recorded.
    connection.WaitForPeerClose(kAfterScriptWaitMs);
}

// Counts every accepted connection, including refused handshakes; the number never goes down.
int CScriptedTlsHost::Connections() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(m_Received.size());
}

// A connection counts as soon as it is accepted, so its handshake and request may still be to
// come.
bool CScriptedTlsHost::WaitForConnections(int count, int timeoutMs) const
{
    return WaitUntil([&] { return Connections() >= count; }, timeoutMs);
}

bool CScriptedTlsHost::WaitForFinished(int count, int timeoutMs) const
{
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(m_Lock);
            return m_Finished >= count;
        },
        timeoutMs);
}

// Returns a copy, as a worker may be appending. An unknown index gives an empty string, the same
// as a connection that sent nothing.
std::string CScriptedTlsHost::Received(int index) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_Received.size())
        return {};
    return m_Received[static_cast<std::size_t>(index)];
}

bool CScriptedTlsHost::PeerSentCloseNotify(int index) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return index >= 0 && static_cast<std::size_t>(index) < m_CloseNotify.size()
        && m_CloseNotify[static_cast<std::size_t>(index)];
}

bool CScriptedTlsHost::Resumed(int index) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return index >= 0 && static_cast<std::size_t>(index) < m_Resumed.size()
        && m_Resumed[static_cast<std::size_t>(index)];
}

CScriptedTlsHost::Script CScriptedTlsHost::Reply(const std::string& reply)
{
    return [reply](CScriptedTlsConnection& c) {
        if (c.ReadRequest())
            c.Send(reply);
    };
}

CScriptedTlsHost::Script CScriptedTlsHost::ReplyAfter(const std::string& reply, int delayMs)
{
    return [reply, delayMs](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        c.Pause(delayMs);
        c.Send(reply);
    };
}

// The script ends after the request, but Serve holds the connection open, so the client sees
// silence, not a close.
CScriptedTlsHost::Script CScriptedTlsHost::NeverReply()
{
    return [](CScriptedTlsConnection& c) { c.ReadRequest(); };
}

// Each part is encrypted and sent on its own, with pauses only between parts: three parts with a
// gap of 100 ms take two pauses.
CScriptedTlsHost::Script CScriptedTlsHost::ReplySplit(const std::vector<std::string>& parts, int gapMs)
{
    return [parts, gapMs](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                c.Pause(gapMs);
            c.Send(parts[i]);
        }
    };
}

// The parts are encrypted separately but leave in a single flush, so the client can find several
// records in one read.
CScriptedTlsHost::Script CScriptedTlsHost::ReplyRecordsTogether(const std::vector<std::string>& parts)
{
    return [parts](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        for (const std::string& part : parts)
            c.Write(part);
        c.Flush();
    };
}

// Answer and close_notify leave together, and the TCP close follows without waiting for the
// client.
CScriptedTlsHost::Script CScriptedTlsHost::ReplyAndClose(const std::string& reply)
{
    return [reply](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        c.Write(reply);
        c.QueueCloseNotify();
        c.Flush();
        c.CloseTcp();
    };
}

// bytes counts encrypted output, not characters of the reply. A TLS record header is 5 bytes, so 3
// cuts inside the header; a value at or above the queued size sends the whole reply.
CScriptedTlsHost::Script CScriptedTlsHost::CloseMidReply(const std::string& reply, std::size_t bytes)
{
    return [reply, bytes](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        c.Write(reply);
        c.FlushPart(bytes);
        c.CloseTcp();
    };
}

// The TCP connection stays open after the close_notify, until the client closes or Serve's wait
// runs out.
CScriptedTlsHost::Script CScriptedTlsHost::CloseNotifyInsteadOfReply()
{
    return [](CScriptedTlsConnection& c) {
        if (!c.ReadRequest())
            return;
        c.QueueCloseNotify();
        c.Flush();
    };
}

// The read result is ignored, so the socket is closed even when no complete request came.
CScriptedTlsHost::Script CScriptedTlsHost::CloseWithoutReply()
{
    return [](CScriptedTlsConnection& c) {
        c.ReadRequest();
        c.CloseTcp();
    };
}

// The bytes go out unencrypted on an established session, where the client expects a TLS record.
CScriptedTlsHost::Script CScriptedTlsHost::SendGarbage(const std::string& bytes)
{
    return [bytes](CScriptedTlsConnection& c) {
        if (c.ReadRequest())
            c.SendRaw(bytes);
    };
}

CScriptedTlsHost::Script CScriptedTlsHost::CancelReply()
{
    return Reply(std::string("\x18\x18", 2));
}
