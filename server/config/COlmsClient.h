#pragma once
// The client of the online configuration service: picks a server, frames its
// messages with a Content-Length header, reads one framed reply within a time
// budget, and runs the parameter download on one connection.

#include <cstdint>
#include <string>

#include "server/net/COlmsLink.h"

// Deployment settings of the service.
inline constexpr const char* kOlmsPrimaryHostSetting = "OLMS_PRIMARY_HOST";
inline constexpr const char* kOlmsSecondaryHostSetting = "OLMS_SECONDARY_HOST";
inline constexpr const char* kOlmsPortSetting = "OLMS_PORT";
inline constexpr const char* kPartNumberSetting = "PART_NO";
inline constexpr const char* kMachineIdSetting = "MACHINE_ID";

inline constexpr int kOlmsPort = 443;
inline constexpr int kOlmsReceiveBudgetMs = 20000;
inline constexpr int kOlmsDownloadConnectMs = 10000;
inline constexpr int kOlmsConnectServerMs = 20000;
// A download that takes longer says so even when it succeeds.
inline constexpr int kOlmsSlowDownloadMs = 5000;

class COlmsClient : public COlmsLink {
public:
    // credential: g_SspiProvider.GetCredential(). The hosts, the port and the
    // identifiers come from the deployment settings.
    explicit COlmsClient(SSL_CTX* credential);
    ~COlmsClient() override;

    bool FrameMessage(const std::string& body);
    bool SendMessage(const std::string& body);
    bool SendFramedMessage();
    // The length of the complete message now in the receive buffer, 0 when nothing
    // usable came in time or the server closed, -1 when the link failed.
    int32_t ReceiveMessage();
    bool IsMessageComplete() const;

    bool ConnectPrimaryOrSecondary();
    bool ConnectServer(bool primary);

    // True when a new parameter set was stored.
    bool DownloadParameters();
    bool ExchangeParameters();
    bool BuildParameterRequest(const std::string& challenge, const std::string& response);

    bool Succeeded() const { return m_Success; }
    // The line an ended download leaves in the log: why it failed and after how long,
    // or how long a slow one took; empty for a quick success.
    std::string OutcomeLine(uint64_t elapsedMs) const;
    void SetSucceeded(bool success) { m_Success = success; }

    const std::string& SendBuffer() const { return m_SendBuffer; }
    const std::string& ReceiveBuffer() const { return m_ReceiveBuffer; }
    const std::string& ConnectedHost() const { return m_ConnectedHost; }

    // Tests shorten the receive budget with this; the product keeps the default.
    void SetReceiveBudgetMs(int budgetMs) { m_ReceiveBudgetMs = budgetMs; }

private:
    bool Fail(const std::string& text);
    std::string LinkErrorSuffix() const;

    bool m_Success = false;
    std::string m_PrimaryHost;
    std::string m_SecondaryHost;
    std::string m_ConnectedHost;
    int32_t m_Port = kOlmsPort;
    std::string m_SendBuffer;
    std::string m_ReceiveBuffer;
    int m_ReceiveBudgetMs = kOlmsReceiveBudgetMs;
};

// The worker-thread body of every download; its callers read client->Succeeded()
// once the thread has ended.
int DownloadParametersThread(COlmsClient* client);
