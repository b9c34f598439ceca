/*
 * Runs the client side of TLS without letting OpenSSL touch a socket. The SSL object reads from
 * one memory BIO and writes to another, and the channel moves the bytes between these and the
 * transport it is given. StartHandshake creates the SSL object and drives HandshakeLoop; after
 * that, messages can be sent and received, Shutdown announces the close, and Delete frees the
 * object. Errors come back as a status plus a text, partly taken from the link's own wording.
 * OpenSSL's per-thread error queue is cleared around failures so that one connection's errors are
 * not read as another's.
 */
#include "server/net/CTlsChannel.h"

#include <arpa/inet.h>
#include <cstdio>
#include <mutex>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "server/net/CSspiProvider.h"
#include "server/net/SecurityStatus.h"
#include "server/net/SocketIo.h"

namespace {

// One buffer of this size serves both for encrypted bytes from the transport and for decrypted
// bytes from SSL_read. That works because each use is copied onward before the next begins.
constexpr int kReadBufferSize = 65536;
// Applies to each read, not to the whole handshake: a server that answers in three slow pieces may
// take nearly 30 seconds.
constexpr int kHandshakeReadTimeoutMs = 10000;

int g_ChannelIndex = -1;

// Reserves the slot in which an SSL object keeps the pointer to its channel. It is reserved once
// for the process, under call_once because channels may start on several threads; a negative value
// means that it failed.
int ChannelIndex()
{
    static std::once_flag once;
    std::call_once(once, [] { g_ChannelIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return g_ChannelIndex;
}

std::string FormatInt(const char* format, int value)
{
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatHex(const char* format, uint32_t value)
{
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The buffer has the 16 bytes an IPv6 address needs; IPv4 uses four of them. StartHandshake needs
// the distinction because a certificate lists addresses and host names separately.
bool IsIpAddress(const std::string& name)
{
    unsigned char address[16];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// What a failed handshake step reports as its security status.
int32_t HandshakeFailureStatus()
{
    // Peeks at the oldest queued error, which is nearest to the cause. An empty queue gives 0,
    // which is no SSL library error, so the status stays kSecEIllegalMessage. Only a disagreement
    // about the protocol version gets a status of its own.
    const unsigned long error = ERR_peek_error();
    int32_t status = net::kSecEIllegalMessage;
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        const int reason = ERR_GET_REASON(error);
        if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION
            || reason == SSL_R_NO_PROTOCOLS_AVAILABLE)
            status = net::kSecEUnsupportedFunction;
    }
    ERR_clear_error();
    return status;
}

} // namespace

CTlsChannel::CTlsChannel() = default;

CTlsChannel::~CTlsChannel()
{
    Delete();
}

// SSL_free also frees both BIOs, which the SSL object owns after SSL_set_bio, so their pointers
// are only cleared here. A second call does nothing. The read and message buffers are kept for the
// next handshake.
void CTlsChannel::Delete()
{
    if (m_Ssl != nullptr)
        SSL_free(m_Ssl);
    m_Ssl = nullptr;
    m_Incoming = nullptr;
    m_Outgoing = nullptr;
}

const CTlsChannel* CTlsChannel::FromSsl(const SSL* ssl)
{
    if (ssl == nullptr || ChannelIndex() < 0)
        return nullptr;
    return static_cast<const CTlsChannel*>(SSL_get_ex_data(ssl, ChannelIndex()));
}

// Allocated at first use and then kept, so a channel that never connects costs no buffer.
char* CTlsChannel::ReadBuffer()
{
    if (!m_ReadBuffer)
        m_ReadBuffer.reset(new char[kReadBufferSize]);
    return m_ReadBuffer.get();
}

// Having nothing to send counts as success. The bytes must be sent before the reset, as the
// pointer leads into the BIO's own memory; they are dropped even when sending fails, so nothing is
// sent twice.
bool CTlsChannel::FlushOutgoing(ITlsTransport& transport)
{
    // Sent straight from the memory BIO, which is emptied afterwards.
    char* pending = nullptr;
    const long length = BIO_get_mem_data(m_Outgoing, &pending);
    if (length <= 0)
        return true;
    const int sent = transport.TransportSend(pending, static_cast<int>(length));
    (void)BIO_reset(m_Outgoing);
    return sent > 0;
}

// Tells whether received bytes are still undecrypted; it is not an exact count. If a record's
// first 5 bytes have arrived and OpenSSL has already taken them, the BIO holds 0 and the result is
// 1.
std::size_t CTlsChannel::PendingInput() const
{
    if (m_Ssl == nullptr)
        return 0;
    // The record layer takes a partial record out of the BIO and holds it itself.
    return BIO_ctrl_pending(m_Incoming) + (SSL_has_pending(m_Ssl) == 1 ? 1 : 0);
}

// Prepares a new SSL object, sends the first handshake message and then runs the loop to the end.
// True means that the handshake has finished, not that the certificate was accepted: that is for
// VerifyServerCertificate.
bool CTlsChannel::StartHandshake(SSL_CTX* credential, const std::string& targetName, int port,
                                 ITlsTransport& transport, const TlsLinkTexts& texts, std::string& errorText)
{
    // Ends an earlier connection of this channel, so the same object can be used again.
    Delete();
    // Errors a thread's earlier work left queued must not be read as this handshake's.
    ERR_clear_error();
    // Set before the handshake starts, since the new-session callback can run during it and stores
    // under this key.
    m_PeerKey = targetName + ":" + std::to_string(port);
    bool ok = credential != nullptr && ChannelIndex() >= 0;
    if (ok) {
        m_Ssl = SSL_new(credential);
        m_Incoming = BIO_new(BIO_s_mem());
        m_Outgoing = BIO_new(BIO_s_mem());
        ok = m_Ssl != nullptr && m_Incoming != nullptr && m_Outgoing != nullptr;
        if (!ok) {
            // Not yet handed to the SSL object, so each is freed on its own.
            BIO_free(m_Incoming);
            BIO_free(m_Outgoing);
            m_Incoming = nullptr;
            m_Outgoing = nullptr;
        }
    }
    if (ok) {
        // An empty memory BIO means "no bytes yet", not end of file.
        BIO_set_mem_eof_return(m_Incoming, -1);
        // From here on the SSL object owns both BIOs.
        SSL_set_bio(m_Ssl, m_Incoming, m_Outgoing);
        SSL_set_connect_state(m_Ssl);
        // Lets the new-session callback find this channel from the SSL object. The stored pointer
        // is this object's address, so the channel must stay where it is while the SSL object
        // lives.
        ok = SSL_set_ex_data(m_Ssl, ChannelIndex(), this) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(m_Ssl);
        // The expected name is set before the handshake so that OpenSSL checks it together with
        // the chain. An address is matched as an address and not sent as a server name, as that
        // extension carries host names only. An empty name sets no check, and
        // VerifyServerCertificate refuses it later.
        if (ok && IsIpAddress(targetName)) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, targetName.c_str()) == 1;
        } else if (ok && !targetName.empty()) {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set_tlsext_host_name(m_Ssl, targetName.c_str()) == 1
                && SSL_set1_host(m_Ssl, targetName.c_str()) == 1;
        }
    }
    if (ok) {
        if (CSspiProvider* provider = CSspiProvider::FromCredential(credential)) {
            if (SSL_SESSION* session = provider->GetSession(m_PeerKey)) {
                SSL_set_session(m_Ssl, session);
                // SSL_set_session takes a reference of its own, so the one from GetSession is
                // given back here.
                SSL_SESSION_free(session);
            }
        }
    }
    int rc = 0;
    if (ok) {
        rc = SSL_do_handshake(m_Ssl);
        // No server bytes have come yet, so the only good outcome is that OpenSSL wants to read,
        // with its first message waiting in m_Outgoing. Even an immediate success would be treated
        // as an error.
        ok = rc <= 0 && SSL_get_error(m_Ssl, rc) == SSL_ERROR_WANT_READ;
    }
    if (!ok) {
        ERR_clear_error();
        errorText = FormatInt("InitializeSecurityContext Failed - Status = %d", net::kSecEInternalError);
        Delete();
        return false;
    }
    if (!FlushOutgoing(transport)) {
        errorText = FormatInt(texts.firstSendFailed, transport.TransportError());
        return false;
    }
    return HandshakeLoop(transport, texts, errorText) == net::kSecEOk;
}

// Alternates between letting OpenSSL take a step, sending what it produced and feeding it what the
// server answered. The first step after StartHandshake finds no new input and merely asks for a
// read. On a finished handshake it returns kSecEOk at once.
int32_t CTlsChannel::HandshakeLoop(ITlsTransport& transport, const TlsLinkTexts& texts, std::string& errorText)
{
    if (m_Ssl == nullptr) {
        errorText = FormatInt("InitializeSecurityContext Failed(2) - Status = %d", net::kSecEInvalidHandle);
        return net::kSecEInvalidHandle;
    }
    char* buffer = ReadBuffer();
    for (;;) {
        const int rc = SSL_do_handshake(m_Ssl);
        // Read before the flush, because SSL_get_error depends on the state that the last TLS call
        // left behind.
        const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_Ssl, rc);
        // Alerts go out too, so the server learns why the handshake ended.
        if (!FlushOutgoing(transport)) {
            ERR_clear_error();
            errorText = FormatInt(texts.handshakeSendFailed, transport.TransportError());
            return net::kSecEInternalError;
        }
        if (rc == 1)
            return net::kSecEOk;
        if (error != SSL_ERROR_WANT_READ) {
            const int32_t status = HandshakeFailureStatus();
            errorText = FormatInt("InitializeSecurityContext Failed(2) - Status = %d", status);
            return status;
        }
        const int got = transport.TransportReceive(buffer, kReadBufferSize, kHandshakeReadTimeoutMs);
        if (got < 0) {
            errorText = FormatInt(texts.handshakeReadFailed, transport.TransportError());
            return net::kSecEInternalError;
        }
        // Zero covers both a closed connection and a read that ran out of time; they share one
        // text.
        if (got == 0) {
            errorText = texts.handshakeEnded;
            return net::kSecEInternalError;
        }
        // A memory BIO grows as needed, so it takes the whole block even if that ends in the
        // middle of a record.
        BIO_write(m_Incoming, buffer, got);
    }
}

// Needs a finished handshake. Records the size limits and reserves room for one encrypted message:
// 5 bytes of header, 16384 of text and 320 of overhead make 16709. The reservation is made once
// and outlives Delete.
bool CTlsChannel::SetContextSizes(std::string& errorText)
{
    if (m_Ssl == nullptr || SSL_is_init_finished(m_Ssl) != 1) {
        errorText = FormatInt("QueryContextAttributes return Error - %d(SetContextSizes)", net::kSecEInvalidHandle);
        return false;
    }
    m_StreamSizes.header = SSL3_RT_HEADER_LENGTH;
    m_StreamSizes.trailer = SSL3_RT_MAX_ENCRYPTED_OVERHEAD;
    m_StreamSizes.maximumMessage = SSL3_RT_MAX_PLAIN_LENGTH;
    m_StreamSizes.buffers = 4;
    m_StreamSizes.blockSize = 16;
    if (!m_HaveMessageBuffer) {
        try {
            m_MessageBuffer.reserve(m_StreamSizes.header + m_StreamSizes.maximumMessage + m_StreamSizes.trailer);
        } catch (const std::bad_alloc&) {
            errorText = "Out of Memory(SetContextSizes)";
            return false;
        }
        m_HaveMessageBuffer = true;
    }
    return true;
}

// Encrypts one message and hands it to the transport. The limit of 16384 bytes is what one TLS
// record can carry, so a longer message is refused before anything is encrypted.
CTlsChannel::SendResult CTlsChannel::EncryptAndSend(ITlsTransport& transport, const TlsLinkTexts& texts,
                                                    const char* bytes, std::size_t length,
                                                    std::string& errorText)
{
    if (length > SSL3_RT_MAX_PLAIN_LENGTH) {
        errorText = "Message too large to Send!.";
        return SendResult::TooLarge;
    }
    // A length of zero skips SSL_write but still sends whatever is waiting in m_Outgoing.
    if (m_Ssl == nullptr || SSL_is_init_finished(m_Ssl) != 1
        || (length > 0 && SSL_write(m_Ssl, bytes, static_cast<int>(length)) <= 0)) {
        ERR_clear_error();
        errorText = FormatHex(texts.encryptFailed, static_cast<uint32_t>(net::kSecEInternalError));
        return SendResult::EncryptFailed;
    }
    char* pending = nullptr;
    const long pendingLength = BIO_get_mem_data(m_Outgoing, &pending);
    // Copied out first, because the reset empties the memory that pending points to.
    m_MessageBuffer.assign(pending != nullptr && pendingLength > 0 ? pending : "",
                           pendingLength > 0 ? static_cast<std::size_t>(pendingLength) : 0);
    (void)BIO_reset(m_Outgoing);
    if (m_MessageBuffer.empty())
        return SendResult::Ok;
    const int sent = transport.TransportSend(m_MessageBuffer.data(), static_cast<int>(m_MessageBuffer.size()));
    if (sent <= 0) {
        errorText = FormatInt(texts.sendFailed, transport.TransportError());
        return SendResult::SendFailed;
    }
    return SendResult::Ok;
}

// Appends decrypted bytes to plaintext until the reply is complete, the session ends, an error
// occurs or the time is up. With a replyComplete function, that function decides when to stop;
// without one, reading stops once some text has come and no received bytes are left undecrypted.
// kReceiveComplete can also carry an unfinished reply, in which case errorText says why, so
// callers must look at both.
int CTlsChannel::ReceiveAndDecrypt(ITlsTransport& transport, const TlsLinkTexts& texts, std::string& plaintext,
                                   int timeoutMs, const ReplyComplete& replyComplete, std::string& errorText)
{
    // The caller's string may already hold text; only what is added after this point is judged as
    // the reply.
    const std::size_t start = plaintext.size();
    // One deadline covers the whole reply. With 5000 ms, if the first read takes 3000, the next
    // may wait about 2000. A negative time counts as zero.
    const uint64_t deadline = net::DeadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
    char* buffer = ReadBuffer();
    for (;;) {
        int error = SSL_ERROR_NONE;
        // SSL_read gives at most one record's text per call, so it is repeated until it has no
        // more. Bytes left from an earlier call are used up this way before the transport is
        // asked.
        while (m_Ssl != nullptr) {
            const int got = SSL_read(m_Ssl, buffer, kReadBufferSize);
            if (got <= 0) {
                error = SSL_get_error(m_Ssl, got);
                break;
            }
            plaintext.append(buffer, static_cast<std::size_t>(got));
        }
        if (m_Ssl == nullptr) {
            errorText = FormatHex("Error 0x%x returned by DecryptMessage.", static_cast<uint32_t>(net::kSecEInvalidHandle));
            return net::kReceiveDecryptFailed;
        }
        // Noted here so that a failure below can be reported as a failed renegotiation rather than
        // a failed decryption.
        const bool renegotiating = SSL_renegotiate_pending(m_Ssl) == 1;
        // Answers the peer asks for while reading (renegotiation, key updates).
        if (!FlushOutgoing(transport)) {
            ERR_clear_error();
            errorText = FormatInt(texts.readFailed, transport.TransportError());
            return net::kReceiveFailed;
        }
        const std::string collected = plaintext.substr(start);
        // The peer's close-notify, an orderly end of the session.
        if (error == SSL_ERROR_ZERO_RETURN) {
            errorText = texts.endOfSession;
            // A reply that came together with the close is still the reply.
            return collected.empty() ? net::kReceiveEndOfSession : net::kReceiveComplete;
        }
        if (error != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            if (renegotiating) {
                errorText = texts.renegotiateFailed;
                return net::kReceiveRenegotiateFailed;
            }
            errorText = FormatHex("Error 0x%x returned by DecryptMessage.", static_cast<uint32_t>(net::kSecEDecryptFailure));
            return net::kReceiveDecryptFailed;
        }
        if (!collected.empty()) {
            // Example: a reply split over two records is decrypted in two rounds. The function
            // rejects the first half, so reading goes on, though PendingInput would be 0 at that
            // point.
            if (replyComplete ? replyComplete(collected) : PendingInput() == 0)
                return net::kReceiveComplete;
        }
        const int got = transport.TransportReceive(buffer, kReadBufferSize, net::RemainingMs(deadline));
        if (got < 0) {
            errorText = FormatInt(texts.readFailed, transport.TransportError());
            return net::kReceiveFailed;
        }
        // No bytes came, through time-out or close. A record cut off in the middle is a failure,
        // even if earlier records gave text; otherwise text that was collected is returned, and
        // with none the result is a time-out.
        if (got == 0) {
            if (PendingInput() > 0) {
                errorText = texts.endedInRecord;
                return net::kReceiveFailed;
            }
            if (!collected.empty()) {
                // An unfinished reply is handed on as it is; the text says why it stopped.
                errorText = transport.TransportConnected() ? texts.timeout : texts.endedInRecord;
                return net::kReceiveComplete;
            }
            errorText = texts.timeout;
            return net::kReceiveTimeout;
        }
        BIO_write(m_Incoming, buffer, got);
    }
}

// Sends the close-notify without waiting for the peer's. SSL_shutdown returns 0 when only this
// side has closed, so 0 counts as success as well as 1. The SSL object stays until Delete.
CTlsChannel::CloseResult CTlsChannel::Shutdown(ITlsTransport& transport)
{
    if (m_Ssl == nullptr || SSL_is_init_finished(m_Ssl) != 1)
        return CloseResult::ApplyFailed;
    const int rc = SSL_shutdown(m_Ssl);
    if (rc < 0) {
        ERR_clear_error();
        return CloseResult::TokenFailed;
    }
    return FlushOutgoing(transport) ? CloseResult::Ok : CloseResult::SendFailed;
}

// Maps OpenSSL's verification codes to the Windows-style certificate statuses that the error texts
// use. Only X509_V_OK gives 0; a code not listed becomes kTrustEFail, so an unfamiliar problem is
// never taken for success.
uint32_t CTlsChannel::CertificateStatus(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return net::kCertEExpired;
    // These differ in where the chain broke, but they share one status: it could not be traced to
    // an accepted root.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return net::kCertEUntrustedRoot;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return net::kCertECnNoMatch;
    case X509_V_ERR_CERT_REVOKED:
        return net::kCertERevoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return net::kCertERevocationFailure;
    case X509_V_ERR_INVALID_PURPOSE:
        return net::kCertEWrongUsage;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return net::kCertEPathLenConst;
    case X509_V_ERR_INVALID_CA:
        return net::kCertERole;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return net::kCertECritical;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return net::kCertEMalformed;
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return net::kCertEChaining;
    default:
        return net::kTrustEFail;
    }
}

// Meant for a status other than 0, as 0 too would end in the default text.
void CTlsChannel::CertificateErrorText(uint32_t status, std::string& text)
{
    switch (status) {
    case 0x800B0101u: text = "SSL Certificate is Expired."; break;
    case 0x800B0102u: text = "CERT_E_VALIDITYPERIODNESTING"; break;
    case 0x800B0103u: text = "CERT_E_ROLE"; break;
    case 0x800B0104u: text = "CERT_E_PATHLENCONST"; break;
    case 0x800B0105u: text = "CERT_E_CRITICAL"; break;
    case 0x800B0106u: text = "CERT_E_PURPOSE"; break;
    case 0x800B0107u: text = "CERT_E_ISSUERCHAINING"; break;
    case 0x800B0108u: text = "CERT_E_MALFORMED"; break;
    case 0x800B0109u: text = "SSL Certificate - Untrusted Root"; break;
    case 0x800B010Au: text = "CERT_E_CHAINING"; break;
    case 0x800B010Bu: text = "TRUST_E_FAIL"; break;
    case 0x800B010Cu: text = "SSL Certificate Has Been Revoked."; break;
    case 0x800B010Du: text = "CERT_E_UNTRUSTEDTESTROOT"; break;
    case 0x800B010Eu: text = "CERT_E_REVOCATION_FAILURE"; break;
    case 0x800B010Fu: text = "SSL Certificate Common Name Does Not Match."; break;
    case 0x800B0110u: text = "CERT_E_WRONG_USAGE"; break;
    default: text = "CERT_E_UNKNOWN"; break;
    }
}

// Reads the verdict that the handshake left behind; nothing is sent or received. It must therefore
// follow a handshake made for the same target name.
bool CTlsChannel::VerifyServerCertificate(const std::string& targetName, std::string& errorText) const
{
    if (targetName.empty()) {
        errorText = "VerifyServerCertificate Failed (A) - The target principal name is incorrect.";
        return false;
    }
    // This check can't be dropped: OpenSSL reports X509_V_OK when the peer showed no certificate
    // at all. The returned certificate is only borrowed and must not be freed.
    if (m_Ssl == nullptr || SSL_get0_peer_certificate(m_Ssl) == nullptr) {
        errorText = FormatInt("VerifyServerCertificate Failed (C) - Status = %d",
                              m_Ssl == nullptr ? net::kSecEInvalidHandle : net::kSecENoCredentials);
        return false;
    }
    // The chain was built and judged during the handshake against the trust
    // stores, the server-authentication purpose and the target name given to it.
    const uint32_t status = CertificateStatus(SSL_get_verify_result(m_Ssl));
    if (status != 0) {
        std::string more;
        CertificateErrorText(status, more);
        // For status 0x800B0101 the text becomes "VerifyCertificateChain Failed (F) - Error =
        // 0x800b0101 more: SSL Certificate is Expired."
        errorText = FormatHex("VerifyCertificateChain Failed (F) - Error = 0x%0x more: ", status) + more;
        return false;
    }
    return true;
}
