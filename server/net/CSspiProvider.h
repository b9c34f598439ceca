#pragma once
// The one outbound TLS client credential of the process, shared by every link: an
// OpenSSL client context (TLS 1.2 or later, the system trust store plus the CA file
// the deployment names) that also caches sessions so that a link can resume.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <string>

// The deployment setting that names a PEM file of extra trusted CA certificates.
inline constexpr const char* kCaFileSetting = "CA_FILE";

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
    // caller, or null: the newest. A TLS 1.3 session (one ticket) is handed out
    // once, since the library retires a ticket as soon as a handshake has used
    // it; an older protocol's session stays for the next connection too.
    SSL_SESSION* GetSession(const std::string& peer);
    // Keeps the session (takes the caller's reference); the oldest of a peer's
    // go beyond kSessionsPerPeer.
    void StoreSession(const std::string& peer, SSL_SESSION* session);

    // Enough for every exchange that can be under way at once to resume.
    static constexpr std::size_t kSessionsPerPeer = 256;

private:
    void ForgetSessions();

    bool m_Library = false;
    SSL_CTX* m_Credential = nullptr;
    bool m_Acquired = false;
    std::mutex m_SessionLock;
    // By peer, oldest first.
    std::map<std::string, std::deque<SSL_SESSION*>> m_Sessions;
};

extern CSspiProvider g_SspiProvider;
