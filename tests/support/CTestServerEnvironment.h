#pragma once
// The process-wide setting a test of the lane-facing server needs: a private working
// folder holding the log folder (the process's current folder moves there), a private
// state folder, development key settings, a started g_CryptoKeyStore and a full merchant
// parameter set in g_ProtectedStore. Set up once per test program; idempotent.

#include <string>

class CTestServerEnvironment {
public:
    // false, with the reason in Error(), when something could not be set up.
    static bool Start();
    static const std::string& Error();

    // Merchant parameters 5 ("USE ZENT CLIENT/SERVER PASSWORD") and 6 (the password).
    static bool SetClientPassword(bool use, const std::string& password);

    // Everything the traffic log has written so far, every file of the run in name order.
    static std::string LogText();
    // Waits until the log holds the text; true when it came within timeoutMs.
    static bool WaitForLog(const std::string& text, int timeoutMs = 5000);
};
