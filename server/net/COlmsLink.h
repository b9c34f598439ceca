#pragma once
// The TLS link to the online configuration service: Connect opens TCP, runs the
// handshake, sizes the context and always checks the server certificate. Errors
// are the socket client's code and text.

#include <cstdint>
#include <string>

#include "server/net/CTlsChannel.h"
#include "server/net/CWinsockClient.h"
#include "server/net/SecurityStatus.h"

class COlmsLink : public CWinsockClient, private ITlsTransport {
public:
    enum {
        kCloseTokenFailed = 3102,
        kCloseControlFailed = 3106,
        kMessageTooLarge = 3107,
        kEncryptFailed = 3012,
    };

    // credential: g_SspiProvider.GetCredential().
    explicit COlmsLink(SSL_CTX* credential);
    ~COlmsLink() override;

    // The fourth value is ignored (its callers pass 10000).
    bool Connect(const std::string& host, int port, int timeoutMs, int unused = 10000);
    bool EncryptAndSend(const char* bytes, int length);
    // Appends the decrypted bytes to text and adds their count to length; a
    // net::ReceiveAndDecryptResult. Returns once every record received so far is
    // decrypted.
    int ReceiveAndDecrypt(int& length, std::string& text, int timeoutMs);
    // Close-notify when open, context deleted, socket closed; safe at any time.
    void Disconnect();
    // The close-notify alone.
    bool Shutdown();

    bool StartHandshake();
    int32_t HandshakeLoop();
    bool SetContextSizes();
    bool VerifyServerCertificate();

    bool IsOpen() const { return m_Open; }

private:
    int TransportSend(const char* bytes, int length) override;
    int TransportReceive(char* buffer, int size, int timeoutMs) override;
    bool TransportConnected() override { return IsConnected(); }
    int TransportError() const override { return m_SocketError; }

    bool m_Open = false;
    SSL_CTX* m_Credential;
    CTlsChannel m_Context;
    std::string m_TargetName;
    int m_Port = 0;
};
