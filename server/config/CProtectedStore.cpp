/*
 * Keeps the process's parameter set in memory and, encrypted, in a file, and looks after a second
 * file with the installation random value. LoadParams fills the current set and has to run before
 * GetParams returns anything useful; SetParams writes the file first and then replaces the set.
 * Sealing and opening each build a cipher from the secret at that moment. LoadInstallationRandom
 * likewise comes before GetInstallationRandom. One recursive lock covers the public methods, and
 * failures leave a code and text for GetLastStatus.
 */
#include "server/config/CProtectedStore.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Random.h"
#include "server/common/CDeploymentSettings.h"
#include "server/log/CTrafficLog.h"

namespace {

constexpr const char* kOverflowText = "Param Settings would overflow";
constexpr const char* kCryptoNotSetUpText = "Crypto Not Setup Properly -  ! LF !";
// A source that keeps giving 0 is broken; do not spin on it for ever.
constexpr int kRandomDrawsMax = 64;

bool KernelRandom(int32_t& value)
{
    return platform::RandomBytes(&value, sizeof value);
}

bool KeySettingsSecret(std::string& secret)
{
    return g_DeploymentSettings.GetKey(kParamStoreSecretKey, secret) && !secret.empty();
}

// The earlier clear form is the serialised text, printable throughout; anything else
// that is not sealed is nothing this store wrote.
bool IsClearText(const std::string& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    }
    return true;
}

// The stored integer: "%d" text. Anything else is not ours to replace.
bool ParseRandom(const std::string& text, int32_t& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be the number: "42\n" stops before the newline and is refused, as are an
    // empty text and a value beyond 32 bits.
    return ec == std::errc() && end == last && first != last;
}

} // namespace

CProtectedStore::CProtectedStore(const std::string& folder, RandomSource random, SecretSource secret)
    : m_Folder(folder),
      m_Random(random ? std::move(random) : RandomSource(KernelRandom)),
      m_Secret(secret ? std::move(secret) : SecretSource(KeySettingsSecret))
{
}

// The secret is wiped whether or not a key came of it, and a failed derivation is reported the
// same way as a missing secret.
bool CProtectedStore::MakeCipher(CAtRestCipher& cipher)
{
    std::string secret;
    const bool derived = m_Secret(secret) && cipher.DeriveKey(secret, kParamKeyPurpose);
    CAtRestCipher::Wipe(secret);
    if (!derived)
        SetStatus(kStoreKeyMissing, std::string("Param Settings key missing - ") + kParamStoreSecretKey);
    return derived;
}

bool CProtectedStore::SealText(const std::string& text, std::string& sealed)
{
    CAtRestCipher cipher;
    if (!MakeCipher(cipher))
        return false;
    if (!cipher.Seal(text, sealed)) {
        SetStatus(kStoreWriteFailed, "Unable to encrypt Param Settings");
        return false;
    }
    return true;
}

bool CProtectedStore::OpenText(const std::string& sealed, std::string& text)
{
    CAtRestCipher cipher;
    if (!MakeCipher(cipher))
        return false;
    if (!cipher.Open(sealed, text)) {
        SetStatus(kStoreReadFailed, "Unable to decrypt Param Settings - " + PathOf(kParamFileName));
        return false;
    }
    return true;
}

std::string CProtectedStore::PathOf(const char* name) const
{
    return platform::JoinPath(m_Folder.empty() ? platform::StateFolder() : m_Folder, name);
}

void CProtectedStore::SetStatus(int32_t code, const std::string& text)
{
    m_LastStatus.code = code;
    m_LastStatus.text = text;
}

// Runs after LoadParams has already taken the text, so a failure is logged and does not fail the
// load. SealText sets its own status; only the write needs one set here.
void CProtectedStore::RewriteSealed(const std::string& text)
{
    std::string sealed;
    const std::string path = PathOf(kParamFileName);
    if (SealText(text, sealed)) {
        if (platform::WriteFileAtomic(path, sealed, 0600))
            return;
        SetStatus(kStoreWriteFailed, "Unable to write Param Settings - " + path);
    }
    GetTrafficLog().Log("Failed -> %s", m_LastStatus.text.c_str());
}

// Writes the file without touching the current set; callers update that themselves once this
// returns true.
bool CProtectedStore::StoreParams(const CParamSettings& settings)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // A set with a gap or a ";" in a value would read back shifted.
    if (!settings.IsFull() || settings.HoldsSeparator()) {
        SetStatus(kStoreIncomplete, "Param Settings incomplete");
        return false;
    }
    const std::string text = settings.Serialize();
    // The limit applies to the clear text, before encryption changes its length.
    if (text.size() > kParamTextMax) {
        SetStatus(kStoreOverflow, kOverflowText);
        return false;
    }
    std::string sealed;
    if (!SealText(text, sealed))
        return false;
    const std::string path = PathOf(kParamFileName);
    if (!platform::WriteFileAtomic(path, sealed, 0600)) {
        SetStatus(kStoreWriteFailed, "Unable to write Param Settings - " + path);
        return false;
    }
    return true;
}

bool CProtectedStore::SetParams(const CParamSettings& settings)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // File before memory: if the write fails, the current set stays as it was.
    if (!StoreParams(settings))
        return false;
    if (&settings != &m_Current)
        m_Current = settings;
    return true;
}

// Unlike ClearParams, does not remove the old file first, and goes through SetParams, so a failed
// write leaves the current set in place.
bool CProtectedStore::ResetParams()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CParamSettings defaults;
    defaults.SetDefaults();
    return SetParams(defaults);
}

// Changing the returned copy has no effect on the store until it is passed to SetParams.
CParamSettings CProtectedStore::GetParams() const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Current;
}

std::vector<std::string> CProtectedStore::GetParamValues(std::initializer_list<uint32_t> numbers) const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    std::vector<std::string> values;
    values.reserve(numbers.size());
    // One lock spans the loop, so a user id and its password come from the same set, in the order
    // asked for.
    for (uint32_t number : numbers)
        values.push_back(m_Current.GetParamValue(number));
    return values;
}

bool CProtectedStore::ClearParams()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const std::string path = PathOf(kParamFileName);
    // ENOENT means there was nothing to erase, which is the normal case on a first run. Another
    // failure is logged, and the defaults are still written.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        GetTrafficLog().Log("Unable to erase Param Settings - %s", path.c_str());
    CParamSettings defaults;
    defaults.SetDefaults();
    if (!StoreParams(defaults))
        return false;
    m_Current = defaults;
    return true;
}

// Returns false only when a file exists but cannot be read or decrypted. An absent file leaves
// text empty, fails the version check in Parse and ends with defaults written out, which counts as
// success.
bool CProtectedStore::LoadParams()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const std::string path = PathOf(kParamFileName);
    std::string stored;
    const platform::ReadResult read = platform::ReadWholeFile(path, stored);
    std::string text;
    bool readable = true;
    bool sealed = false;
    if (read == platform::ReadResult::Unreadable) {
        SetStatus(kStoreReadFailed, "Unable to read Param Settings - " + path);
        readable = false;
    } else if (read == platform::ReadResult::Ok && CAtRestCipher::LooksSealed(stored)) {
        sealed = true;
        readable = OpenText(stored, text);
    } else if (read == platform::ReadResult::Ok && IsClearText(stored)) {
        text = stored;   // the earlier clear form
    } else if (read == platform::ReadResult::Ok) {
        SetStatus(kStoreReadFailed, "Unable to decrypt Param Settings - " + path);
        readable = false;
    }
    // Wiped on each path, since in the clear form these bytes are the parameters themselves,
    // passwords included.
    CAtRestCipher::Wipe(stored);
    if (!readable) {
        // What cannot be read (or decrypted) may still be the operator's set: keep
        // it, run on the defaults in memory only.
        m_Current.SetDefaults();
        m_LoadResult = ELoadResult::Unreadable;
        GetTrafficLog().Log("Failed -> %s", m_LastStatus.text.c_str());
        return false;
    }
    if (m_Current.Parse(text)) {
        m_LoadResult = ELoadResult::Taken;
        // Reached unsealed only by the clear form, which is now put back encrypted.
        if (!sealed)
            RewriteSealed(text);
        CAtRestCipher::Wipe(text);
        return true;
    }
    CAtRestCipher::Wipe(text);
    // Parse refuses both cases alike, so the read result tells them apart; an existing but empty
    // file counts as OtherVersion.
    m_LoadResult = read == platform::ReadResult::Absent ? ELoadResult::Absent : ELoadResult::OtherVersion;
    // The defaults are current whether or not they could be written.
    ClearParams();
    m_Current.SetDefaults();
    return true;
}

bool CProtectedStore::WriteRandom(int32_t value)
{
    // The longest value, "-2147483648", takes 11 characters and the terminator, so 16 is enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return platform::WriteFileAtomic(PathOf(kRandomFileName), text, 0600);
}

bool CProtectedStore::LoadInstallationRandom()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Cleared first, so after a failed load the getter returns an empty text and not an earlier
    // value.
    m_InstallationRandom.clear();
    const std::string path = PathOf(kRandomFileName);
    std::string text;
    int32_t value = 0;
    const platform::ReadResult read = platform::ReadWholeFile(path, text);
    if (read == platform::ReadResult::Unreadable || (read == platform::ReadResult::Ok && !ParseRandom(text, value))) {
        // Drawing a new value would change the keys derived from it for good.
        SetStatus(kStoreRandomReadFailed, "Unable to read Installation Random - " + path);
        return false;
    }
    // 0 stands for no value yet: an absent file leaves it so, and a stored "0" reads as it. Both
    // lead to a new draw.
    if (value == 0) {
        int32_t drawn = 0;
        for (int i = 0; i < kRandomDrawsMax && drawn == 0; ++i) {
            if (!m_Random(drawn))
                drawn = 0;
        }
        // The value used is the one read back from the file, so a number that did not reach the
        // medium is not handed out. 0 here means that the draw, the write or the read failed.
        int32_t readBack = 0;
        if (drawn != 0 && WriteRandom(drawn) && platform::ReadWholeFile(path, text) == platform::ReadResult::Ok)
            ParseRandom(text, readBack);
        if (readBack == 0) {
            // Leaves "0" behind, so the next load draws again instead of taking up a value that
            // was never confirmed.
            WriteRandom(0);
            SetStatus(kStoreCryptoNotSetUp, kCryptoNotSetUpText);
            return false;
        }
        value = readBack;
    }
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%d", value);
    m_InstallationRandom = decimal;
    return true;
}

std::string CProtectedStore::GetInstallationRandom() const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_InstallationRandom;
}

// Successful calls do not reset the status, so it describes the latest failure, however long ago
// that was.
CStoreStatus CProtectedStore::GetLastStatus() const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_LastStatus;
}

CProtectedStore::ELoadResult CProtectedStore::GetLoadResult() const
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_LoadResult;
}
