#pragma once
// The TLS link to the Rezar host: one connection per exchange. Connect opens TCP
// only; the caller runs the handshake, the stream sizes and (when the merchant asks
// for it) the certificate check, sends one request and reads one reply.

#include <cstdint>
#include <string>

#include "server/net/CTlsChannel.h"
#include "server/net/CUT_WSClient.h"
#include "server/net/SecurityStatus.h"

class CHostReplyFrame;

class CRezarLink : public CUT_WSClient, private ITlsTransport {
public:
    // credential: g_SspiProvider.GetCredential(). verifyCertificate: the merchant's
    // "VERIFY SSL CERTIFICATE" is "Y"; when false, VerifyServerCertificate passes
    // without judging the certificate. cancel, when given, ends every wait of the
    // link at once (the server's own stop).
    CRezarLink(SSL_CTX* credential, bool verifyCertificate, platform::Event* cancel = nullptr);
    ~CRezarLink() override;

    bool Connect(const std::string& host, int port, int timeoutMs);
    bool StartHandshake();
    int32_t HandshakeLoop();
    bool SetContextSizes();
    bool VerifyServerCertificate();
    static void CertificateErrorText(uint32_t status, std::string& text);

    bool EncryptAndSend(const char* bytes, int length);
    bool Send(const std::string& text);
    // Collects the reply; a net::ReceiveAndDecryptResult. The reply is complete
    // when its STX..ETX frame (or the cancel CAN CAN) is; reading goes on across
    // records and reads until then, within timeoutMs.
    int ReceiveAndDecrypt(int& length, int timeoutMs);
    bool ReceiveResponse(CHostReplyFrame& frame, int timeoutMs);
    int ReceiveWithTimeout(char* buffer, int size, int timeoutMs);
    // The close-notify only; neither deletes the context nor closes the socket.
    bool Disconnect();

    std::string GetLastErrorText() const { return m_LastErrorText; }
    const std::string& GetReply() const { return m_Reply; }
    // The net::ReceiveAndDecryptResult of the last receive.
    int LastReceiveResult() const { return m_LastReceiveResult; }
    const std::string& GetTargetName() const { return m_TargetName; }

private:
    int TransportSend(const char* bytes, int length) override;
    int TransportReceive(char* buffer, int size, int timeoutMs) override;
    bool TransportConnected() override { return IsConnected(); }
    int TransportError() const override { return m_SocketError; }

    SSL_CTX* m_Credential;
    bool m_VerifyCertificate;
    std::string m_TargetName;
    int m_Port = 0;
    CTlsChannel m_Context;
    std::string m_LastErrorText;
    std::string m_Reply;
    int m_LastReceiveResult = 0;
};
