#pragma once
// A fault-injected soak: lanes (CTestLane) run prepaid and loyalty requests through
// the server against the ledger host, whose exchanges fail in every way it knows; the
// server is restarted now and then, orderly or killed. At the end every queued
// reversal drains against a healthy host and the books are reconciled.
//
// The server is the built program (SIGTERM and SIGKILL), or its parts in this
// process, where the sanitizers see them and a "kill" is an orderly stop that then
// throws the memory away (only the reversal journal on disk survives).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CLedgerHost.h"
#include "CSoakReconciler.h"

struct CSoakOptions {
    int m_Lanes = 4;
    int m_Exchanges = 300; // lane requests in all
    uint64_t m_Seed = 1;
    std::array<int, kLedgerFaultKinds> m_FaultWeights{70, 5, 5, 5, 5, 5, 5};
    int m_ReplyTimeoutMs = 400;
    // Orderly restarts and kills, spread over the run.
    int m_OrderlyRestarts = 1;
    int m_KillRestarts = 1;
    int m_DrainLimitMs = 60000;
    // Host outages under load (0: none): one this long where the host refuses every
    // connection, with the first restart inside it, and one half as long where it
    // takes requests and never answers, which must be shorter than the reply time-out
    // and the second pause between a reversal's tries together.
    int m_OutageMs = 0;
    // Pauses between a failed reversal's tries (0: the server's own).
    int m_ReversalPauseMs = 0;
    int m_ReversalLongestPauseMs = 0;
    // The built server program to run; empty runs the server's parts in this process.
    std::string m_Program;
};

struct CSoakReport {
    int m_Exchanges = 0;    // lane requests sent
    int m_HostExchanges = 0; // connections the host saw
    std::array<int, kLedgerFaultKinds> m_Faults{};
    int m_Reversals = 0;    // reversal requests the host received
    int m_OrderlyRestarts = 0;
    int m_KillRestarts = 0;
    int m_Outages = 0;            // outage phases run
    int m_OutageConnections = 0;  // connections the never-answering host took
    int m_GivenUpLines = 0;       // reversals the server gave up, by its log
    bool m_Drained = false;
    double m_Seconds = 0;
    CSoakFigures m_Figures;
    std::vector<std::string> m_CardsInClear;

    // A reversal given up while the host still held the money is a loss, whatever the
    // faults; with outages none may be given up at all.
    bool Passed() const
    {
        return m_Drained && m_Figures.m_Problems.empty() && m_Figures.m_GivenUp == 0
            && (m_Outages == 0 || m_GivenUpLines == 0) && m_CardsInClear.empty();
    }
    std::string Summary() const;
};

class CSoakDriver {
public:
    explicit CSoakDriver(const CSoakOptions& options) : m_Options(options) {}
    // Runs the whole soak; the report says what happened and what did not add up.
    CSoakReport Run();

private:
    CSoakOptions m_Options;
};
