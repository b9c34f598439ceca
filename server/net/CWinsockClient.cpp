/*
 * Opens one TCP connection with a bounded wait and then leaves the socket in blocking mode, with
 * the net helpers doing the polling and the byte transfer. Connect resolves the name and hands the
 * address to ConnectAddress, which replaces m_Socket and closes it again whenever the connect
 * fails. Failures are kept as a Winsock number or one of the class's own codes, and a later
 * success does not reset them, so the error means something only right after a failed call.
 */
#include "server/net/CWinsockClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "platform/Descriptors.h"
#include "server/net/SocketIo.h"
#include "server/net/WinsockErrors.h"

namespace {

// The format must take exactly one int. Text beyond 159 characters is cut, and the result is still
// terminated.
std::string Format(const char* format, int a)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

} // namespace

CWinsockClient::CWinsockClient()
    : m_Socket(net::kInvalidSocket)
    , m_Started(true)
    , m_Cancel(nullptr)
{
}

CWinsockClient::~CWinsockClient()
{
    Close();
}

void CWinsockClient::SetLastError(int32_t code, const std::string& text)
{
    m_LastErrorCode = code;
    m_LastErrorText = text;
}

// The lookup and the connect each get the whole time-out, so 5000 ms can become about 10000 ms in
// all. A failed lookup returns before ConnectAddress runs, so a socket from an earlier connect
// stays open.
bool CWinsockClient::Connect(const std::string& host, int port, int timeoutMs)
{
    in_addr address{};
    int error = 0;
    if (!net::ResolveIPv4(host, address, error, m_Cancel, timeoutMs)) {
        // A lookup needs descriptors too: without one the name is not at fault.
        if (platform::OutOfDescriptors()) {
            SetLastError(kSocketCreationFailed, "Socket Creation Failed");
            return false;
        }
        char text[512];
        std::snprintf(text, sizeof text, "DNS Lookup of '%s' Failed with Error %d.", host.c_str(), error);
        SetLastError(error, text);
        return false;
    }
    return ConnectAddress(address, port, timeoutMs);
}

bool CWinsockClient::ConnectAddress(in_addr address, int port, int timeoutMs)
{
    m_PeerAddress = sockaddr_in{};
    m_PeerAddress.sin_family = AF_INET;
    m_PeerAddress.sin_port = htons(static_cast<uint16_t>(port));
    m_PeerAddress.sin_addr = address;

    // A second connect on an open client would leak the first socket.
    Close();
    int error = 0;
    m_Socket = net::CreateStreamSocket(error);
    if (m_Socket == net::kInvalidSocket) {
        SetLastError(kSocketCreationFailed, "Socket Creation Failed");
        return false;
    }
    // Non-blocking mode makes connect() return at once, which leaves the waiting to FinishConnect,
    // where the deadline and the cancel event can end it.
    if (!net::SetBlockingMode(m_Socket, false, error)) {
        SetLastError(error, Format("Socket ioctl (No Block) Failed with Error %d", error));
        Close();
        return false;
    }
    const uint64_t deadline = net::DeadlineAfter(timeoutMs);
    if (::connect(m_Socket, reinterpret_cast<const sockaddr*>(&m_PeerAddress), sizeof m_PeerAddress) == 0) {
        SetBlocking();
        return true;
    }
    // errno has to be read before another call can change it. EINPROGRESS, the normal answer here,
    // maps to 10035 and goes on to the wait; 10061 would end the attempt with "Got 10061
    // [0X274d]".
    error = net::WinsockErrorFromErrno(errno);
    if (error != net::kWsaEwouldblock) {
        char text[160];
        std::snprintf(text, sizeof text, "Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK",
                      error, static_cast<unsigned>(error));
        SetLastError(error, text);
        Close();
        return false;
    }
    switch (net::FinishConnect(m_Socket, deadline, m_Cancel, error)) {
    case net::ConnectResult::Connected:
        SetBlocking();
        return true;
    case net::ConnectResult::Failed:
        SetLastError(error, Format("Socket Error Trying to Connect [%d]", error));
        break;
    // A refusal and a time-out both end as 3006, and the number found by FinishConnect is dropped;
    // only Failed passes its own number on.
    case net::ConnectResult::Refused:
    case net::ConnectResult::TimedOut:
        SetLastError(kConnectFailed, Format("Socket Error Trying to Connect [%d]", kConnectFailed));
        break;
    }
    Close();
    return false;
}

bool CWinsockClient::IsConnected()
{
    return net::IsSocketConnected(m_Socket);
}

bool CWinsockClient::IsDataAvailable()
{
    return net::IsSocketDataAvailable(m_Socket);
}

int CWinsockClient::Receive(char* buffer, int size)
{
    if (m_Socket == net::kInvalidSocket || size <= 0)
        return -1;
    int error = 0;
    const int got = net::ReceiveSome(m_Socket, buffer, static_cast<std::size_t>(size), error);
    // Only the two numbers change here; the error text stays that of the last SetLastError.
    if (got < 0)
        m_LastErrorCode = m_SocketError = error;
    return got;
}

int CWinsockClient::ReceiveWithTimeout(char* buffer, int size, int timeoutMs)
{
    // A missing socket gives 0, the same as no data in time, whereas Receive gives -1 for it.
    if (m_Socket == net::kInvalidSocket || size <= 0)
        return 0;
    int error = 0;
    const int got = net::ReceiveWithin(m_Socket, buffer, static_cast<std::size_t>(size), timeoutMs, m_Cancel, error);
    if (got < 0)
        m_LastErrorCode = m_SocketError = error;
    return got;
}

int CWinsockClient::Send(const char* bytes, int length)
{
    if (length == 0)
        return 0;
    // Preset for the case where SendAll is not called: no socket, or a negative length, which must
    // not reach the cast to size_t. GetSocketError then gives 10038 while the last error code is
    // 3003.
    int error = net::kWsaEnotsock;
    const int sent = m_Socket == net::kInvalidSocket || length < 0
        ? -1
        : net::SendAll(m_Socket, bytes, static_cast<std::size_t>(length), m_Cancel, error);
    if (sent < 0) {
        m_SocketError = error;
        SetLastError(kSendFailed, Format("Socket Error Sending %d", kSendFailed));
    }
    return sent;
}

bool CWinsockClient::Close()
{
    // CloseSocket resets the handle to kInvalidSocket, the value the other methods test for.
    net::CloseSocket(m_Socket);
    return true;
}

bool CWinsockClient::SetBlocking()
{
    int error = 0;
    return m_Socket != net::kInvalidSocket && net::SetBlockingMode(m_Socket, true, error);
}

bool CWinsockClient::SetNonBlocking()
{
    int error = 0;
    return m_Socket != net::kInvalidSocket && net::SetBlockingMode(m_Socket, false, error);
}
