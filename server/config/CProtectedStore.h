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

inline constexpr std::size_t kParamTextMax = 500;

inline constexpr int32_t kStoreCryptoNotSetUp = 10001;
inline constexpr int32_t kStoreOverflow = 10002;
inline constexpr int32_t kStoreReadFailed = 10003;
inline constexpr int32_t kStoreWriteFailed = 10004;
inline constexpr int32_t kStoreRandomReadFailed = 10005;
inline constexpr int32_t kStoreIncomplete = 10006;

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

    // What the last LoadParams found on the medium.
    enum class ELoadResult { NotLoaded, Taken, Absent, Unreadable, OtherVersion };

    // An empty folder means the state folder, looked up at each use. The random
    // source is the kernel's unless one is given.
    explicit CProtectedStore(const std::string& folder = "", RandomSource random = {});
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

    // Recursive like the critical section it stands for: the public steps call each other.
    mutable std::recursive_mutex m_Lock;
    CParamSettings m_Current;
    std::string m_InstallationRandom;
    CStoreStatus m_LastStatus;
    ELoadResult m_LoadResult = ELoadResult::NotLoaded;
    std::string m_Folder;
    RandomSource m_Random;
};

extern CProtectedStore g_ProtectedStore;
