#pragma once
// What the transaction engine needs around it in tests, benchmarks and fuzzing: a
// private state folder, development key settings, a started key store, and Rezar
// credentials in the parameter store. One per process; undone by the destructor.

#include <string>

class CTempFolder;

class CTestEngineSetup {
public:
    static constexpr const char* kRezarUser = "778899";
    static constexpr const char* kRezarPassword = "4321";

    CTestEngineSetup();
    ~CTestEngineSetup();
    CTestEngineSetup(const CTestEngineSetup&) = delete;
    CTestEngineSetup& operator=(const CTestEngineSetup&) = delete;

    // True when the key store started and the credentials were stored.
    bool Ready() const { return m_Ready; }
    // Parameters 1 and 2 as the host messages will read them.
    static bool SetRezarCredentials(const std::string& user, const std::string& password);

    // An encrypted request envelope as a lane sends it (without the ETX), with its
    // session key wrapped for the started key store.
    std::string MakeEnvelope(const std::string& header, const std::string& plaintext) const;
    // The key blob hex a lane would send with the envelope above.
    std::string KeyBlobHex() const;
    // The plaintext of a flag-'2' client frame built for that lane's key; empty when it
    // is not one.
    std::string DecryptFrame(const std::string& frame) const;

private:
    CTempFolder* m_Folder = nullptr;
    bool m_Ready = false;
    struct Lane;
    Lane* m_Lane = nullptr;
};
