#include "server/net/CSspiProvider.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "server/common/CDeploymentSettings.h"
#include "server/net/CTlsChannel.h"

namespace {

int g_ProviderIndex = -1;

// Sessions are kept only when their certificate passed verification, so a
// resumption never revives a peer that was judged bad.
int OnNewSession(SSL* ssl, SSL_SESSION* session)
{
    CSspiProvider* provider = CSspiProvider::FromCredential(SSL_get_SSL_CTX(ssl));
    const CTlsChannel* channel = CTlsChannel::FromSsl(ssl);
    if (provider == nullptr || channel == nullptr || SSL_get_verify_result(ssl) != X509_V_OK)
        return 0;
    // Returning 1 tells OpenSSL that the callback has kept the session's reference, which now
    // belongs to the cache. Returning 0 leaves it with OpenSSL.
    provider->StoreSession(channel->PeerKey(), session);
    return 1;
}

} // namespace

CSspiProvider::CSspiProvider() = default;

CSspiProvider::~CSspiProvider()
{
    Release();
}

// On failure everything is released again, so GetCredential gives null rather than a half-built
// context.
bool CSspiProvider::Init()
{
    if (!LoadProvider())
        return false;
    if (AcquireCredentials()) {
        m_Acquired = true;
        return true;
    }
    m_Acquired = false;
    Release();
    return false;
}

bool CSspiProvider::LoadProvider()
{
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return false;
    static std::once_flag once;
    // Each call to OpenSSL would reserve a new slot, so it is made once per process, however many
    // providers are loaded.
    std::call_once(once, [] { g_ProviderIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    m_Library = g_ProviderIndex >= 0;
    return m_Library;
}

void CSspiProvider::UnloadProvider()
{
    // OpenSSL stays loaded for the process; there is nothing to free.
    m_Library = false;
}

bool CSspiProvider::AcquireCredentials()
{
    SSL_CTX* credential = SSL_CTX_new(TLS_client_method());
    if (credential == nullptr)
        return false;
    // Verification is judged by the links after the handshake (with the links'
    // own texts); the chain is still built against these stores.
    SSL_CTX_set_verify(credential, SSL_VERIFY_NONE, nullptr);
    bool ok = SSL_CTX_set_min_proto_version(credential, TLS1_2_VERSION) == 1
        && SSL_CTX_set_default_verify_paths(credential) == 1;
    const std::string caFile = g_DeploymentSettings.Get(kCaFileSetting);
    if (ok && !caFile.empty())
        ok = SSL_CTX_load_verify_locations(credential, caFile.c_str(), nullptr) == 1;
    if (ok) {
        SSL_CTX_set_session_cache_mode(credential, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(credential, OnNewSession);
        ok = SSL_CTX_set_ex_data(credential, g_ProviderIndex, this) == 1;
    }
    if (!ok) {
        ERR_clear_error();
        SSL_CTX_free(credential);
        return false;
    }
    m_Credential = credential;
    return true;
}

bool CSspiProvider::Release()
{
    if (m_Acquired || m_Credential != nullptr) {
        ForgetSessions();
        SSL_CTX_free(m_Credential);
        m_Credential = nullptr;
        m_Acquired = false;
    }
    UnloadProvider();
    return true;
}

CSspiProvider* CSspiProvider::FromCredential(SSL_CTX* credential)
{
    if (credential == nullptr || g_ProviderIndex < 0)
        return nullptr;
    return static_cast<CSspiProvider*>(SSL_CTX_get_ex_data(credential, g_ProviderIndex));
}

SSL_SESSION* CSspiProvider::GetSession(const std::string& peer)
{
    std::lock_guard<std::mutex> guard(m_SessionLock);
    auto it = m_Sessions.find(peer);
    if (it == m_Sessions.end())
        return nullptr;
    std::deque<SSL_SESSION*>& sessions = it->second;
    // Searches from the newest end and drops sessions that can't be resumed. With A, B and C
    // stored and C unusable, C is freed and B is returned.
    while (!sessions.empty()) {
        SSL_SESSION* session = sessions.back();
        if (SSL_SESSION_is_resumable(session) != 1) {
            SSL_SESSION_free(session);
            sessions.pop_back();
            continue;
        }
        if (SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION)
            sessions.pop_back();   // the kept reference goes to the caller
        else
            SSL_SESSION_up_ref(session);
        return session;
    }
    return nullptr;
}

void CSspiProvider::StoreSession(const std::string& peer, SSL_SESSION* session)
{
    std::lock_guard<std::mutex> guard(m_SessionLock);
    std::deque<SSL_SESSION*>& sessions = m_Sessions[peer];
    sessions.push_back(session);
    // Storing a 257th session for a peer frees the first one.
    while (sessions.size() > kSessionsPerPeer) {
        SSL_SESSION_free(sessions.front());
        sessions.pop_front();
    }
}

void CSspiProvider::ForgetSessions()
{
    std::lock_guard<std::mutex> guard(m_SessionLock);
    for (auto& [peer, sessions] : m_Sessions) {
        // Gives up only the cache's references; a session that a connection is using lives on by
        // its own.
        for (SSL_SESSION* session : sessions)
            SSL_SESSION_free(session);
    }
    m_Sessions.clear();
}
