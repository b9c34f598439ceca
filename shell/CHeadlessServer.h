#pragma once
// Takes the window's place: the application's own start and exit around the
// interfaces' start-up and shutdown sequences, all run on one message loop thread.
// Each sequence is a list of steps in order; a new component adds its step where
// the order of the system puts it.

#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "server/clients/CClientTcpServer.h"
#include "server/host/CRezarProcessor.h"
#include "server/reversal/CReversalWorker.h"

// Set once the start-up's parameter download has run (or Load New Parameters has).
extern bool g_ParametersRetrieved;

class CHeadlessServer {
public:
    explicit CHeadlessServer(platform::MessageLoop& loop);

    // The whole run on the calling thread: start, loop until closed, exit. Returns
    // the process exit code.
    int Run(const std::string& commandLine);

    // The application's own start. false ends the process; Exit still runs.
    bool Start(const std::string& commandLine);
    // Callable from any thread: the shutdown sequence runs on the loop's thread,
    // then the loop ends.
    void RequestClose();
    // Releases what Start took, logs the last line and stops the logger last.
    int Exit();

private:
    void OnStartup();
    void OnClose();
    bool StartInterfaces();
    void StopInterfaces();
    // Test settings of the deployment file, so that tests can run the program beside
    // others and quickly: "TEST_CLIENT_PORT" (the lanes' port instead of 9100),
    // "TEST_CLIENT_GRACE_MS" (a shorter grace period for the lanes at shutdown) and
    // "TEST_REPLY_TIMEOUT_MS" (a shorter wait for the host's reply).
    static int TestSetting(const char* name, int fallback, int highest);
    static CClientServerLimits ClientServerLimits();

    static constexpr int kClientPollMs = 500;
    static constexpr int kClientGraceMs = 5000;
    // The start-up's download of the merchant parameters; its outcome is not examined.
    void RetrieveParametersOnce();
    // Stands in for the notice box: shown on stderr unless a service, logged when asked.
    void Notice(const std::string& text, bool logged);

    platform::MessageLoop& m_Loop;
    // Started in this order, stopped in the same order.
    CReversalWorker m_ReversalWorker;
    CRezarProcessor m_RezarProcessor;
    std::unique_ptr<CClientTcpServer> m_ClientServer;
    int m_ExitCode = 0;
    // Touched only on the loop's thread.
    bool m_SequenceRunning = false;
    bool m_ClosePending = false;
    bool m_Closed = false;
};
