#include "server/net/CRezarLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "platform/Descriptors.h"
#include "server/net/CHostReplyFrame.h"
#include "server/net/SocketIo.h"
#include "server/net/WinsockErrors.h"

namespace {

// Filled by position, so the order must follow the fields of TlsLinkTexts. The channel formats
// some of these with one number, so their placeholders must stay as they are. ReceiveResponse also
// compares against the timeout text to recognise a time-out.
const TlsLinkTexts kRezarTexts = {
    "Socket Error %d sending to Rezar",
    "Socket Error %d receiving from Rezar",
    "Rezar disconnected unexpectedly.",
    "Socket Error %d sending to Rezar",
    "Error 0x%x Encrypting Message for Rezar",
    "Socket Error %d sending to Rezar",
    "Socket Error %d reading data from Rezar",
    "Rezar unexpectedly disconnected.(ReceiveAndDecrypt)",
    "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)",
    "Rezar Signaled End of Session.",
    "Error occured during Renegotiate attempt requested by Rezar.",
};

constexpr const char* kNoSocket = "Socket to Rezar Not Open.";
constexpr const char* kReplyTooLong = "Reply from Rezar exceeds 32767 bytes.";
constexpr const char* kNotAReply = "Reply from Rezar is not a Rezar message.";

} // namespace

CRezarLink::CRezarLink(SSL_CTX* credential, bool verifyCertificate, platform::Event* cancel)
    : m_Credential(credential)
    , m_VerifyCertificate(verifyCertificate)
{
    SetCancelEvent(cancel);
}

CRezarLink::~CRezarLink()
{
    m_Context.Delete();
}

bool CRezarLink::Connect(const std::string& host, int port, int timeoutMs)
{
    if (!m_WinsockStarted) {
        m_LastErrorText = "TCPIP Startup to Rezar Failed.";
        return false;
    }
    if (m_clientSocket != net::kInvalidSocket) {
        m_LastErrorText = "Socket to Rezar Already Open.";
        return false;
    }
    char address[30];
    if (GetAddressFromName(host.c_str(), address, sizeof address) != kSuccess) {
        // A lookup needs descriptors too: without one the name is not at fault.
        if (platform::OutOfDescriptors()) {
            m_LastErrorText = "Socket Creation to Rezar Failed.";
            return false;
        }
        char text[512];
        std::snprintf(text, sizeof text, "DNS Lookup of %s Failed!", host.c_str());
        m_LastErrorText = text;
        return false;
    }
    m_TargetName = host;
    m_Port = port;
    m_sockAddr = sockaddr_in{};
    m_sockAddr.sin_family = AF_INET;
    m_sockAddr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &m_sockAddr.sin_addr);

    m_clientSocket = net::CreateStreamSocket(m_SocketError);
    if (m_clientSocket == net::kInvalidSocket || SetBlockingMode(kNonBlocking) != kSuccess) {
        CloseConnection();
        m_LastErrorText = "Socket Creation to Rezar Failed.";
        return false;
    }
    const uint64_t deadline = net::DeadlineAfter(timeoutMs);
    if (::connect(m_clientSocket, reinterpret_cast<const sockaddr*>(&m_sockAddr), sizeof m_sockAddr) == 0) {
        SetBlockingMode(kBlocking);
        return true;
    }
    m_SocketError = net::WinsockErrorFromErrno(errno);
    if (m_SocketError == net::kWsaEwouldblock
        && net::FinishConnect(m_clientSocket, deadline, m_Cancel, m_SocketError) == net::ConnectResult::Connected) {
        SetBlockingMode(kBlocking);
        return true;
    }
    CloseConnection();
    m_LastErrorText = "Socket Connect to Rezar Failed.";
    return false;
}

// The base class must be named here: this class's own Send hides it and encrypts, whereas the
// channel hands over bytes that are already encrypted.
int CRezarLink::TransportSend(const char* bytes, int length)
{
    return CUT_WSClient::Send(bytes, length);
}

int CRezarLink::TransportReceive(char* buffer, int size, int timeoutMs)
{
    return ReceiveWithTimeout(buffer, size, timeoutMs);
}

int CRezarLink::ReceiveWithTimeout(char* buffer, int size, int timeoutMs)
{
    if (m_clientSocket == net::kInvalidSocket || size <= 0)
        return 0;
    return net::ReceiveWithin(m_clientSocket, buffer, static_cast<std::size_t>(size), timeoutMs, m_Cancel,
                             m_SocketError);
}

bool CRezarLink::StartHandshake()
{
    return m_Context.StartHandshake(m_Credential, m_TargetName, m_Port, *this, kRezarTexts, m_LastErrorText);
}

int32_t CRezarLink::HandshakeLoop()
{
    return m_Context.HandshakeLoop(*this, kRezarTexts, m_LastErrorText);
}

bool CRezarLink::SetContextSizes()
{
    return m_Context.SetContextSizes(m_LastErrorText);
}

bool CRezarLink::VerifyServerCertificate()
{
    if (!m_VerifyCertificate)
        return true;
    return m_Context.VerifyServerCertificate(m_TargetName, m_LastErrorText);
}

void CRezarLink::CertificateErrorText(uint32_t status, std::string& text)
{
    CTlsChannel::CertificateErrorText(status, text);
}

bool CRezarLink::EncryptAndSend(const char* bytes, int length)
{
    if (m_clientSocket == net::kInvalidSocket || length < 0) {
        m_LastErrorText = kNoSocket;
        return false;
    }
    return m_Context.EncryptAndSend(*this, kRezarTexts, bytes, static_cast<std::size_t>(length), m_LastErrorText)
        == CTlsChannel::SendResult::Ok;
}

bool CRezarLink::Send(const std::string& text)
{
    return EncryptAndSend(text.data(), static_cast<int>(text.size()));
}

int CRezarLink::ReceiveAndDecrypt(int& length, int timeoutMs)
{
    length = 0;
    m_Reply.clear();
    m_LastErrorText.clear();
    m_LastReceiveResult = net::kReceiveNoSocket;
    if (m_clientSocket == net::kInvalidSocket) {
        m_LastErrorText = kNoSocket;
        return net::kReceiveNoSocket;
    }
    const int result = m_Context.ReceiveAndDecrypt(*this, kRezarTexts, m_Reply, timeoutMs, CHostReplyFrame::IsFinished,
                                                    m_LastErrorText);
    if (m_Reply.size() > CHostReplyFrame::kTextMax) {
        // Handed on as it came, so the frame reads it as broken and the exchange
        // as failed after sending; only the text says why.
        m_LastErrorText = kReplyTooLong;
    }
    length = static_cast<int>(m_Reply.size());
    m_LastReceiveResult = result;
    return result;
}

bool CRezarLink::ReceiveResponse(CHostReplyFrame& frame, int timeoutMs)
{
    frame.m_State = CHostReplyFrame::kWaiting;
    int length = 0;
    switch (ReceiveAndDecrypt(length, timeoutMs)) {
    case net::kReceiveComplete:
        frame.Set(m_Reply.data(), static_cast<std::size_t>(length));
        if (frame.m_State == CHostReplyFrame::kPartial) {
            // The time ran out inside a reply that was still coming: a time-out, however
            // much of it had come.
            if (!CHostReplyFrame::IsFinished(m_Reply) && m_LastErrorText == kRezarTexts.timeout)
                frame.m_State = CHostReplyFrame::kTimeout;
            else if (m_LastErrorText.empty())
                m_LastErrorText = kNotAReply;
        }
        return true;
    case net::kReceiveTimeout:
        frame.m_State = CHostReplyFrame::kTimeout;
        // Still a time-out by its result, but the text says the host went.
        if (!(m_Cancel != nullptr && m_Cancel->IsSet()) && !IsConnected())
            m_LastErrorText = kRezarTexts.endedInRecord;
        return true;
    case net::kReceiveEndOfSession:
        frame.m_State = CHostReplyFrame::kEndOfSession;
        return true;
    default:
        return false;
    }
}

// False when no socket is open or the close-notify could not be made or sent.
bool CRezarLink::Disconnect()
{
    return m_clientSocket != net::kInvalidSocket && m_Context.Shutdown(*this) == CTlsChannel::CloseResult::Ok;
}
