/*
 * Builds the state an engine needs in a fixed order: folder, state variable, key settings, key
 * store, lane, credentials. Each step relies on earlier ones, and the first failure leaves m_Ready
 * false. The lane then plays the client's side: it wraps its key for the started key store,
 * encrypts requests and decrypts the replies. The setup works on process-wide objects and an
 * environment variable, so two of them must not overlap.
 */
#include "tests/support/CTestEngineSetup.h"

#include <cstdlib>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamEntry.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestLaneCrypto.h"

// Defined here so that the header does not need the lane crypto class.
struct CTestEngineSetup::Lane {
    CTestLaneCrypto crypto;
};

namespace {

// Development key texts; nothing here has to match a real lane.
void ApplyDevelopmentKeys()
{
    g_DeploymentSettings.ClearKeys("");
    const std::string tripleDes = "EngineTestTripleDes-";
    const std::string login = "EngineTestLoginKey";
    const std::string service = "EngineTestServiceKey";
    // Two mask digits for each character, so the 18 characters of the login text get 36.
    auto keepAll = [](const std::string& text) { return std::string(text.size() * 2, '0'); };
    g_DeploymentSettings.SetKey("TRIPLE_DES_KEY_TEXT", tripleDes);
    g_DeploymentSettings.SetKey("TRIPLE_DES_KEY_MASK", keepAll(tripleDes));
    g_DeploymentSettings.SetKey("TRIPLE_DES_KEY_LITERAL", "0123456789");
    g_DeploymentSettings.SetKey("LOGIN_KEY_TEXT", login);
    g_DeploymentSettings.SetKey("LOGIN_KEY_MASK", keepAll(login));
    g_DeploymentSettings.SetKey("SERVICE_KEY_TEXT", service);
    g_DeploymentSettings.SetKey("SERVICE_KEY_MASK", keepAll(service));
    g_DeploymentSettings.SetKey("KEY_EVEN_ADDEND", "0");
    g_DeploymentSettings.SetKey("KEY_ODD_ADDEND", "0");
    g_DeploymentSettings.SetKey("KEY_ZERO_REPLACEMENT", "1");
    g_DeploymentSettings.SetKey(kParamStoreSecretKey, "EngineTestParamStoreSecret-Yd1oEkHWu35");
}

} // namespace

CTestEngineSetup::CTestEngineSetup()
{
    m_Folder = new CTempFolder("kvtengine");
    if (m_Folder->Path().empty())
        return;
    ::setenv("KVT_STATE_DIR", (m_Folder->Path() + "/state").c_str(), 1);
    // Must come before the credentials are stored, since the parameter store's secret is among
    // these settings.
    ApplyDevelopmentKeys();
    if (!g_CryptoKeyStore.Start())
        return;
    m_Lane = new Lane;
    // The public key can be read only after the key store has started; session keys are wrapped
    // with it.
    if (!m_Lane->crypto.SetServerPublicKeyText(g_CryptoKeyStore.PublicKeyText()))
        return;
    m_Ready = SetRezarCredentials(kRezarUser, kRezarPassword);
}

CTestEngineSetup::~CTestEngineSetup()
{
    // Also undoes a setup that stopped halfway, as deleting a null pointer does nothing. The
    // folder goes last, when KVT_STATE_DIR no longer names it.
    delete m_Lane;
    g_CryptoKeyStore.Stop();
    ::unsetenv("KVT_STATE_DIR");
    g_DeploymentSettings.ClearKeys("key settings not loaded");
    delete m_Folder;
}

bool CTestEngineSetup::SetRezarCredentials(const std::string& user, const std::string& password)
{
    CParamSettings settings = g_ProtectedStore.GetParams();
    // A set that is not full is filled with the defaults first, so that parameters 1 and 2 are not
    // stored alone.
    if (!settings.IsFull())
        settings.SetDefaults();
    CParamMap map = settings.GetParamMap();
    CParamEntry* first = map.Lookup(1);
    CParamEntry* second = map.Lookup(2);
    // Both values must be accepted before the set is stored, so a refused password does not leave
    // a new user behind.
    if (first == nullptr || second == nullptr || !first->SetValue(user) || !second->SetValue(password))
        return false;
    return settings.SetParamMap(map) && g_ProtectedStore.SetParams(settings);
}

std::string CTestEngineSetup::KeyBlobHex() const
{
    return m_Lane ? CTestLaneCrypto::Hex(m_Lane->crypto.MakeSimpleBlob()) : std::string();
}

std::string CTestEngineSetup::MakeEnvelope(const std::string& header, const std::string& plaintext) const
{
    if (!m_Lane)
        return "";
    // The literals are split because a hex escape takes every hex digit that follows: "\x1C2"
    // would be one escape, not a separator and the flag '2'. After the STX come the key blob
    // between 0x11 and 0x12 and the encrypted text in hex. The caller adds the ETX.
    return header + "\x1C" "2" "00" "\x02" "\x11" + KeyBlobHex() + "\x12" +
           m_Lane->crypto.EncryptRequestHex(plaintext);
}

std::string CTestEngineSetup::DecryptFrame(const std::string& frame) const
{
    const std::string prefix = "\x1C" "2" "00" "\x02";
    // The size is checked first, so that back() and the length below are valid. The prefix is 5
    // bytes and the ETX one: a 22-byte frame carries 16 characters of hex, and a 6-byte frame
    // carries none.
    if (!m_Lane || frame.size() < prefix.size() + 1 || frame.compare(0, prefix.size(), prefix) != 0 ||
        frame.back() != '\x03')
        return "";
    return m_Lane->crypto.DecryptResponseHex(frame.substr(prefix.size(), frame.size() - prefix.size() - 1));
}
