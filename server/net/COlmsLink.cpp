/*
 * Runs a TLS session over a socket: CWinsockClient carries the raw bytes, and m_Context does the
 * handshake, encryption and close, with this object passed in as its transport. Connect goes
 * through socket, handshake, sizes and certificate in that order, and sets m_Open only after the
 * last. Disconnect reads that flag to decide whether a TLS close is due before the context and
 * socket go.
 */
#include "server/net/COlmsLink.h"

#include <cstdio>

namespace {

const TlsLinkTexts kOlmsTexts = {
    "Socket Error %d sending to server",
    "Socket Error %d receiving from server",
    "Server disconnected unexpectedly.",
    "Socket Error %d sending to server(2)",
    "Error 0x%x Encrypting Message.",
    "Socket Error %d sending to Host",
    "Socket Error %d reading data from server",
    "Server unexpectedly disconnected.(ReceiveAndDecrypt)",
    "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)",
    "Server Signaled End of Session. (ReceiveAndDecrypt)",
    "Error occured during Renegotiate attempt requested by server.",
};

} // namespace

COlmsLink::COlmsLink(SSL_CTX* credential)
    : m_Credential(credential)
{
}

COlmsLink::~COlmsLink()
{
    Disconnect();
}

int COlmsLink::TransportSend(const char* bytes, int length)
{
    return CWinsockClient::Send(bytes, length);
}

int COlmsLink::TransportReceive(char* buffer, int size, int timeoutMs)
{
    return ReceiveWithTimeout(buffer, size, timeoutMs);
}

bool COlmsLink::Connect(const std::string& host, int port, int timeoutMs, int /*unused*/)
{
    // Drops any earlier session first, so one link can connect again.
    Disconnect();
    if (!CWinsockClient::Connect(host, port, timeoutMs))
        return false;
    m_TargetName = host;
    m_Port = port;
    if (!StartHandshake()) {
        Disconnect();
        return false;
    }
    if (!SetContextSizes() || !VerifyServerCertificate()) {
        // The operator is shown why the connect failed, not how the close went.
        const int32_t code = m_LastErrorCode;
        const std::string text = m_LastErrorText;
        // Called by hand, since m_Open is still false and Disconnect would skip the TLS close. It
        // may overwrite m_LastErrorCode, hence the copies above.
        Shutdown();
        Disconnect();
        SetLastError(code, text);
        return false;
    }
    m_Open = true;
    return true;
}

bool COlmsLink::StartHandshake()
{
    std::string text;
    if (m_Context.StartHandshake(m_Credential, m_TargetName, m_Port, *this, kOlmsTexts, text))
        return true;
    m_LastErrorText = text;
    return false;
}

int32_t COlmsLink::HandshakeLoop()
{
    std::string text;
    const int32_t status = m_Context.HandshakeLoop(*this, kOlmsTexts, text);
    if (status != net::kSecEOk)
        m_LastErrorText = text;
    return status;
}

bool COlmsLink::SetContextSizes()
{
    return m_Context.SetContextSizes(m_LastErrorText);
}

bool COlmsLink::VerifyServerCertificate()
{
    return m_Context.VerifyServerCertificate(m_TargetName, m_LastErrorText);
}

bool COlmsLink::EncryptAndSend(const char* bytes, int length)
{
    // The cast below would turn -1 into the largest std::size_t, so a negative length goes on as
    // 0.
    if (length < 0)
        length = 0;
    std::string text;
    switch (m_Context.EncryptAndSend(*this, kOlmsTexts, bytes, static_cast<std::size_t>(length), text)) {
    case CTlsChannel::SendResult::Ok:
        return true;
    case CTlsChannel::SendResult::TooLarge:
        SetLastError(kMessageTooLarge, text);
        return false;
    case CTlsChannel::SendResult::EncryptFailed:
        SetLastError(kEncryptFailed, text);
        return false;
    case CTlsChannel::SendResult::SendFailed:
        SetLastError(kSendFailed, text);
        return false;
    }
    return false;
}

int COlmsLink::ReceiveAndDecrypt(int& length, std::string& text, int timeoutMs)
{
    const std::size_t before = text.size();
    std::string why;
    const int result = m_Context.ReceiveAndDecrypt(*this, kOlmsTexts, text, timeoutMs, nullptr, why);
    // Only the growth of text is added, so a caller can gather a reply over several calls: from
    // 100 to 150 characters, length rises by 50. This happens before the result is looked at, so
    // text that arrived ahead of a failure counts too.
    length += static_cast<int>(text.size() - before);
    if (result != net::kReceiveComplete)
        m_LastErrorText = why;
    return result;
}

bool COlmsLink::Shutdown()
{
    switch (m_Context.Shutdown(*this)) {
    case CTlsChannel::CloseResult::Ok:
        return true;
    case CTlsChannel::CloseResult::ApplyFailed:
        m_LastErrorCode = kCloseControlFailed;
        return false;
    case CTlsChannel::CloseResult::TokenFailed:
        m_LastErrorCode = kCloseTokenFailed;
        return false;
    case CTlsChannel::CloseResult::SendFailed:
        return false;
    }
    return false;
}

void COlmsLink::Disconnect()
{
    // The TLS close needs both the context and the socket, so it comes before they are released.
    // Clearing m_Open keeps a repeated call, such as the destructor's, from sending it again.
    if (m_Open) {
        Shutdown();
        m_Open = false;
    }
    m_Context.Delete();
    Close();
}
