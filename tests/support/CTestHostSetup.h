#pragma once
// What a Rezar exchange needs around it in tests and benchmarks: the shared TLS
// credential trusting the test CA, and merchant parameters that point at a scripted
// host on localhost. Uses the state folder already named by KVT_STATE_DIR, else a
// private one of its own. Undone by the destructor.

#include <string>

class CTestHostSetup {
public:
    CTestHostSetup();
    ~CTestHostSetup();
    CTestHostSetup(const CTestHostSetup&) = delete;
    CTestHostSetup& operator=(const CTestHostSetup&) = delete;

    bool Ready() const { return m_Ready; }

    // Parameters 3, 4, 7 and 8: host, port, "DO NOT CONNECT TO HOST ON STARTUP",
    // "VERIFY SSL CERTIFICATE". false when the store refused a value.
    static bool PointAt(const std::string& host, int port, const std::string& noConnect = "Y",
                        const std::string& verify = "Y");
    // One parameter by number.
    static bool SetParam(unsigned number, const std::string& value);

private:
    std::string m_Folder;
    bool m_Ready = false;
};
