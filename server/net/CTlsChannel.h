#pragma once
// The TLS engine under both links: OpenSSL over memory BIOs. The link does every
// socket read and write itself (through ITlsTransport, with its own time-outs and
// the shutdown event); the channel only turns bytes into records and back, and
// reports in the links' terms (security status values, ReceiveAndDecrypt results,
// certificate texts).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <openssl/types.h>
#include <string>

class ITlsTransport {
public:
    // Sends all bytes: the count, or 0 / -1 on failure.
    virtual int TransportSend(const char* bytes, int length) = 0;
    // Bytes read within timeoutMs; 0 for none (time-out, peer closed, shutdown
    // event), -1 on an error.
    virtual int TransportReceive(char* buffer, int size, int timeoutMs) = 0;
    // Winsock number of the last socket failure.
    virtual int TransportError() const = 0;
    // false once the peer has closed or the connection broke.
    virtual bool TransportConnected() = 0;

protected:
    ~ITlsTransport() = default;
};

// The texts in which the two links differ; each takes one %d (a socket error).
struct TlsLinkTexts {
    const char* firstSendFailed;
    const char* handshakeReadFailed;
    const char* handshakeEnded;
    const char* handshakeSendFailed;
    const char* encryptFailed;      // %x: the status
    const char* sendFailed;
    const char* readFailed;
    const char* endedInRecord;
    const char* timeout;
    const char* endOfSession;
    const char* renegotiateFailed;
};

// Stream sizes of an established channel.
struct TlsStreamSizes {
    uint32_t header = 0;
    uint32_t trailer = 0;
    uint32_t maximumMessage = 0;
    uint32_t buffers = 0;
    uint32_t blockSize = 0;
};

class CTlsChannel {
public:
    enum class SendResult { Ok, TooLarge, EncryptFailed, SendFailed };
    enum class CloseResult { Ok, ApplyFailed, TokenFailed, SendFailed };

    CTlsChannel();
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // The whole client handshake against targetName (also the name the
    // certificate is checked against); port keys the session cache.
    bool StartHandshake(SSL_CTX* credential, const std::string& targetName, int port,
                        ITlsTransport& transport, const TlsLinkTexts& texts, std::string& errorText);
    // Reads and answers handshake records until the channel is up; a security status.
    int32_t HandshakeLoop(ITlsTransport& transport, const TlsLinkTexts& texts, std::string& errorText);

    bool Exists() const { return m_Ssl != nullptr; }
    void Delete();

    // The stream sizes of the channel, and the message buffer sized from them
    // once; false with the text when the channel is not up.
    bool SetContextSizes(std::string& errorText);
    const TlsStreamSizes& StreamSizes() const { return m_StreamSizes; }

    // One message, encrypted and sent with one send; bytes beyond the maximum
    // message size are refused before anything is sent.
    SendResult EncryptAndSend(ITlsTransport& transport, const TlsLinkTexts& texts, const char* bytes,
                              std::size_t length, std::string& errorText);

    // Whether the bytes collected so far are the whole reply, as the caller's
    // protocol frames it.
    using ReplyComplete = std::function<bool(const std::string& collected)>;

    // Appends decrypted bytes to plaintext; a ReceiveAndDecryptResult. With a
    // replyComplete check, the call goes on reading (within timeoutMs) until the
    // check accepts the bytes it collected; without, it returns once every record
    // received so far is decrypted. Bytes collected before the peer closed (TLS or
    // TCP) or the time-out are kept and returned as result 0.
    int ReceiveAndDecrypt(ITlsTransport& transport, const TlsLinkTexts& texts, std::string& plaintext,
                          int timeoutMs, const ReplyComplete& replyComplete, std::string& errorText);

    // The close-notify alone.
    CloseResult Shutdown(ITlsTransport& transport);

    // The server certificate against the target name; false with the texts.
    bool VerifyServerCertificate(const std::string& targetName, std::string& errorText) const;
    static void CertificateErrorText(uint32_t status, std::string& text);
    // The certificate status for an OpenSSL verification result.
    static uint32_t CertificateStatus(long verifyResult);

    const std::string& PeerKey() const { return m_PeerKey; }
    static const CTlsChannel* FromSsl(const SSL* ssl);

private:
    bool FlushOutgoing(ITlsTransport& transport);
    // Bytes received but not yet decrypted (non-zero when a record is incomplete).
    std::size_t PendingInput() const;

    // The channel's one socket read buffer, made on first use and not cleared.
    char* ReadBuffer();

    std::unique_ptr<char[]> m_ReadBuffer;
    SSL* m_Ssl = nullptr;
    BIO* m_Incoming = nullptr;   // owned by m_Ssl
    BIO* m_Outgoing = nullptr;   // owned by m_Ssl
    std::string m_PeerKey;
    TlsStreamSizes m_StreamSizes;
    std::string m_MessageBuffer;
    bool m_HaveMessageBuffer = false;
};
