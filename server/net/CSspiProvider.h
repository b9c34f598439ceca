#pragma once
// The one outbound TLS client credential of the process, shared by every link: an
// OpenSSL client context (TLS 1.2 or later, the system trust store plus the CA file
// the deployment names) that also caches sessions so that a link can resume.

#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <string>

class CSspiProvider {
public:
    CSspiProvider();
    virtual ~CSspiProvider();
    CSspiProvider(const CSspiProvider&) = delete;
    CSspiProvider& operator=(const CSspiProvider&) = delete;

    bool Init();
    // Safe in any state and more than once.
    bool Release();
    bool LoadProvider();
    void UnloadProvider();
    bool AcquireCredentials();

    // Valid from a successful Init to Release; no link may outlive it.
    SSL_CTX* GetCredential() const { return m_Credential; }

    // The provider a credential belongs to (for the session cache), or null.
    static CSspiProvider* FromCredential(SSL_CTX* credential);
    // A session kept for the peer key ("host:port"), with a reference for the
    // caller, or null.
    SSL_SESSION* GetSession(const std::string& peer);
    // Keeps the session (takes the caller's reference).
    void StoreSession(const std::string& peer, SSL_SESSION* session);

private:
    void ForgetSessions();

    bool m_Library = false;
    SSL_CTX* m_Credential = nullptr;
    bool m_Acquired = false;
    std::mutex m_SessionLock;
    std::map<std::string, SSL_SESSION*> m_Sessions;
};

extern CSspiProvider g_SspiProvider;
