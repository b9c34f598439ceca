// Every process-wide object, defined here in the order the server builds them, so that
// start-up order never depends on the linker; they are destroyed in reverse. The
// program and every test program link this file once.

#include "shell/ProcessObjects.h"

#include <atomic>

#include <openssl/crypto.h>

#include "server/clients/CTcpServerBase.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/net/CSspiProvider.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "shell/CServerApp.h"

namespace {

// OpenSSL is set up before the first object below and cleaned up after the last one
// is gone: its own clean-up at exit would otherwise run before their destructors,
// which free what they hold of it.
struct COpenSslLifetime {
    COpenSslLifetime() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
    ~COpenSslLifetime() { OPENSSL_cleanup(); }
};
COpenSslLifetime s_OpenSsl;

} // namespace

CSspiProvider g_SspiProvider;
namespace {
// The main table and the shutdown event below are reached through the server context alone.
CTransactionTable g_TransactionTable;
} // namespace
CCryptoKeyStore g_CryptoKeyStore{nullptr, [] { return g_ProtectedStore.GetInstallationRandom(); }};
CProtectedStore g_ProtectedStore;
// What the deployment decides and how the process was started, read by everything
// after them.
CDeploymentSettings g_DeploymentSettings;
CTestSettings g_TestSettings;
CRunMode g_RunMode;
namespace {
platform::Event g_ShutdownEvent{true, false};
} // namespace
// What the server's workers share, over the table, the parameter store and the event above.
CServerContext g_ServerContext{g_TransactionTable, g_ProtectedStore, g_ShutdownEvent};
CServerApp theApp;
CTransactionTable g_ReversalTable;
namespace {
// The journals write through the key store and fill the tables above; only the
// exchange owner reaches them.
CReversalJournal g_ReversalJournal;
CExchangeJournal g_ExchangeJournal;
} // namespace
// The one owner of the exchanges that may move money, over the context, the tables and
// the journals above.
CExchangeOwner g_ExchangeOwner{g_ServerContext, g_ReversalTable, g_ExchangeJournal, g_ReversalJournal};
std::atomic<int> g_LastConnectionNumber{0};
