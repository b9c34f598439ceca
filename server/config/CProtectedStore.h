#pragma once
// The one shared parameter set of the process, kept on a private medium across runs,
// handed out only as copies; and the installation random value beside it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "server/config/CParamSettings.h"
#include "server/crypto/CAtRestCipher.h"

inline constexpr std::size_t kParamTextMax = 500;

inline constexpr int32_t kStoreCryptoNotSetUp = 10001;
inline constexpr int32_t kStoreOverflow = 10002;
inline constexpr int32_t kStoreReadFailed = 10003;
inline constexpr int32_t kStoreWriteFailed = 10004;
inline constexpr int32_t kStoreRandomReadFailed = 10005;
inline constexpr int32_t kStoreIncomplete = 10006;
inline constexpr int32_t kStoreKeyMissing = 10007;

// The key settings entry whose secret the parameter store's key is derived from,
// and what the key is for (bound into it, so nothing sealed for another file opens
// as this one).
inline constexpr const char* kParamStoreSecretKey = "PARAM_STORE_SECRET";
inline constexpr const char* kParamKeyPurpose = "Corvanta parameter store ParamSettings.dat";

// The medium: two private files in the state folder.
inline constexpr const char* kParamFileName = "ParamSettings.dat";
inline constexpr const char* kRandomFileName = "InstallationRandom.dat";

struct CStoreStatus {
    int32_t code = 0;
    std::string text;
};

class CProtectedStore {
public:
    // Draws one 32-bit value; false when the source failed.
    using RandomSource = std::function<bool(int32_t&)>;
    // The secret the stored text is encrypted with; false when there is none.
    using SecretSource = std::function<bool(std::string&)>;

    // What the last LoadParams found on the medium.
    enum class ELoadResult { NotLoaded, Taken, Absent, Unreadable, OtherVersion };

    // An empty folder means the state folder, looked up at each use. The random
    // source is the kernel's unless one is given; the secret is the key settings'
    // PARAM_STORE_SECRET unless a source is given.
    explicit CProtectedStore(const std::string& folder = "", RandomSource random = {}, SecretSource secret = {});
    CProtectedStore(const CProtectedStore&) = delete;
    CProtectedStore& operator=(const CProtectedStore&) = delete;

    bool LoadParams();
    CParamSettings GetParams() const;
    // The values of the parameters named, read together, without copying the set.
    std::vector<std::string> GetParamValues(std::initializer_list<uint32_t> numbers) const;
    bool SetParams(const CParamSettings& settings);
    bool ResetParams();
    bool StoreParams(const CParamSettings& settings);
    bool ClearParams();

    bool LoadInstallationRandom();
    std::string GetInstallationRandom() const;
    CStoreStatus GetLastStatus() const;
    ELoadResult GetLoadResult() const;

private:
    std::string PathOf(const char* name) const;
    void SetStatus(int32_t code, const std::string& text);
    bool WriteRandom(int32_t value);
    // The parameter text sealed for the medium, and back; false with the status set.
    bool SealText(const std::string& text, std::string& sealed);
    bool OpenText(const std::string& sealed, std::string& text);
    bool MakeCipher(CAtRestCipher& cipher);
    // A text found in the earlier clear form goes back encrypted, as it stands.
    void RewriteSealed(const std::string& text);

    // Recursive like the critical section it stands for: the public steps call each other.
    mutable std::recursive_mutex m_Lock;
    CParamSettings m_Current;
    std::string m_InstallationRandom;
    CStoreStatus m_LastStatus;
    ELoadResult m_LoadResult = ELoadResult::NotLoaded;
    std::string m_Folder;
    RandomSource m_Random;
    SecretSource m_Secret;
};

extern CProtectedStore g_ProtectedStore;
