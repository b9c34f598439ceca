#pragma once
// A Rezar host that keeps books, for soak tests. Every request it receives is read
// from the Rezar message text (independently of the server's own builders and
// parsers), applied to per-card balances and recorded; a reversal (918) undoes the
// transaction it names once, and a second reversal of the same transaction is
// recorded as a duplicate with no effect. Each exchange gets a fault drawn from a
// seeded generator by connection number, so a run can be played again.
//
//     CLedgerHost host(CTestCertificates::Shared().Valid(), "USER", "PASS");
//     host.SetSeed(7);
//     host.SetFaultWeights({80, 5, 3, 3, 3, 3, 3});
//     host.Start();
//     ... point the merchant parameters at host.Port(), run lanes ...
//     for (const CLedgerEntry& e : host.Entries()) ...
//
// Loyalty messages carry no RefNo, so a loyalty reversal names its transaction by
// the account alone: the newest loyalty transaction on that card that is not yet
// reversed. Give each loyalty transaction a card of its own to keep that exact.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CScriptedTlsHost.h"

enum class ELedgerFault : int {
    kAnswerAtOnce = 0,
    kAnswerLate,      // applied; answered after lateReplyMs
    kApplyAndClose,   // applied; TCP closed without an answer
    kCloseMidReply,   // applied; TCP closed inside the answer's TLS record
    kGarbage,         // applied; bytes that are not TLS instead of the answer
    kRefuseHandshake, // not received at all
    kCancel,          // not applied; CAN CAN
};
constexpr int kLedgerFaultKinds = 7;
const char* LedgerFaultName(ELedgerFault fault);
// Whether the host applies the request before it misbehaves.
bool LedgerFaultApplies(ELedgerFault fault);

// A host outage, set while the host runs.
enum class ELedgerOutage : int {
    kNone = 0,
    kRefuseConnections, // nothing listens: every connect is refused
    kNeverAnswer,       // connections are taken and requests read, never applied or answered
};

struct CLedgerEntry {
    int m_Sequence = 0;     // order of arrival, from 0
    int m_Connection = -1;  // connection number of the exchange (-1 from Process)
    ELedgerFault m_Fault = ELedgerFault::kAnswerAtOnce;
    std::string m_Code;     // Rezar code, "901"
    std::string m_Word;     // loyalty TranCode word; empty for prepaid
    std::string m_RefNo;    // empty for loyalty
    std::string m_Account;
    int64_t m_Amount = 0;   // cents for prepaid, points or price cents for loyalty
    bool m_Loyalty = false;
    bool m_Approved = false;
    std::string m_DeclineText;
    std::string m_HostAuthCode; // what the answer gave, "A000012"
    int64_t m_Delta = 0;        // change to the card's balance (cents) or points
    int m_Undoes = -1;          // for a void: the entry it voided
    bool m_Voided = false;
    int m_Reversals = 0;        // reversals that took effect: 0 or 1
    int m_Duplicates = 0;       // further reversals naming it
};

struct CLedgerReversal {
    int m_Sequence = 0;
    int m_Connection = -1;
    ELedgerFault m_Fault = ELedgerFault::kAnswerAtOnce;
    std::string m_RefNo;
    std::string m_Account;
    int64_t m_Amount = 0;
    int m_Entry = -1;        // the entry it names; -1 when none matched
    bool m_Duplicate = false; // the entry was reversed already
};

class CLedgerHost {
public:
    CLedgerHost(const CTestCertificate& certificate, std::string userId, std::string password);
    ~CLedgerHost();
    CLedgerHost(const CLedgerHost&) = delete;
    CLedgerHost& operator=(const CLedgerHost&) = delete;

    // Set before Start.
    void SetSeed(uint64_t seed) { m_Seed = seed; }
    // Relative weights of the fault kinds, in ELedgerFault order; all zero = none.
    void SetFaultWeights(const std::array<int, kLedgerFaultKinds>& weights);
    void SetLateReplyMs(int ms) { m_LateReplyMs = ms; }
    // When set (before Start), a reversal the host has received before is answered at
    // once, whatever fault its connection drew: only its first try meets the faults.
    void SetRetriedReversalsAnswered(bool answered) { m_RetriedReversalsAnswered = answered; }
    void SetOutage(ELedgerOutage outage);
    // Connections taken during a never-answering outage.
    int OutageConnections() const;

    bool Start();
    void Stop();
    int Port() const { return m_Host.Port(); }

    // The fault connection number index gets (fixed by the seed and the weights).
    ELedgerFault FaultFor(int connection) const;

    // Reads one Rezar request, applies it and returns the framed answer; what the
    // TLS side calls for every request it received.
    std::string Process(const std::string& request, int connection = -1,
                        ELedgerFault fault = ELedgerFault::kAnswerAtOnce);

    // A Rezar message or answer from its fields: STX f1 FS f2 ... ETX.
    static std::string Message(const std::vector<std::string>& fields);

    void SetBalance(const std::string& account, int64_t cents);
    int64_t Balance(const std::string& account) const;
    int64_t Points(const std::string& account) const;

    std::vector<CLedgerEntry> Entries() const;
    std::vector<CLedgerReversal> Reversals() const;
    // Requests that could not be read (unknown code, wrong field count, bad
    // amount, wrong credentials), each as its text with card digits blanked.
    std::vector<std::string> Refused() const;
    // Exchanges per fault kind (connections that got that fault).
    std::array<int, kLedgerFaultKinds> FaultCounts() const;

private:
    void Serve(CScriptedTlsConnection& connection);
    std::string ProcessLocked(const std::string& request, int connection, ELedgerFault fault);
    std::string Refuse(const std::string& request, const std::string& why);
    bool CheckCredentials(const std::string& userField, const std::string* password) const;
    std::string NextAuth(int sequence) const;
    int64_t Lookup(const std::map<std::string, int64_t>& book, const std::string& account) const;

    CScriptedTlsHost m_Host;
    std::string m_UserId;
    std::string m_Password;
    uint64_t m_Seed = 1;
    std::array<int, kLedgerFaultKinds> m_Weights{1, 0, 0, 0, 0, 0, 0};
    int m_LateReplyMs = 2000;
    bool m_RetriedReversalsAnswered = false;
    std::map<std::string, int> m_ReversalsSeen; // by message text
    std::atomic<int> m_Outage{0};
    std::atomic<int> m_OutageConnections{0};

    mutable std::mutex m_Lock;
    std::map<std::string, int64_t> m_Balances;
    std::map<std::string, int64_t> m_Points;
    std::vector<CLedgerEntry> m_Entries;
    std::vector<CLedgerReversal> m_Reversals;
    std::vector<std::string> m_Refused;
    std::array<int, kLedgerFaultKinds> m_FaultCounts{};
    int m_Sequence = 0;
};
