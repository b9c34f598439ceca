#pragma once
// The one owner of every host exchange that may move money, from its journal entry
// before the request goes out to its end: answered to the lane, refused by the host,
// or its reversal queued. The lane's connection, the host worker, the reversal worker
// and the shutdown only report what happened; whether a reversal follows, and when a
// failed reversal is tried again or given up, is decided here alone, and only this
// writes and ends the journals' entries. The journals only persist what this decides;
// the reversal worker below only runs the queue it fills.

#include <atomic>
#include <functional>
#include <string>

#include "server/engine/CTransactionRecord.h"
#include "server/engine/ExchangeResult.h"
#include "server/queue/CServerContext.h"
#include "server/reversal/CReversalWorker.h"

class CExchangeJournal;
class CReversalJournal;
class CTransactionTable;

class CExchangeOwner : public CReversalWorker::CDecisions {
public:
    using enum ::ExchangeResult;

    // The server's context (its main table holds the lanes' requests), the table the
    // queued reversals wait in, and the two journals; all of them outlive the owner.
    CExchangeOwner(CServerContext& context, CTransactionTable& reversals, CExchangeJournal& exchangeJournal,
                   CReversalJournal& reversalJournal);
    CExchangeOwner(const CExchangeOwner&) = delete;
    CExchangeOwner& operator=(const CExchangeOwner&) = delete;

    // A reversal is given up only after this many counted attempts (the host answered
    // them or had the whole reply time), and only this long after its first try.
    static constexpr int kMaxAttempts = 3;
    static constexpr long long kGiveUpAfterMs = 3600000;
    // The pause before a failed reversal's next try doubles from the first to the longest.
    static constexpr int kFirstPauseMs = 10000;
    static constexpr int kLongestPauseMs = 300000;

    // The error text of a request that was not sent because it could not be written down.
    static constexpr const char* kNotJournalledText = "Exchange Journal could not be written - request not sent";

    // Whether an exchange whose end is uncertain (no usable answer after the request
    // went out) is reversed: all but reversals and prepaid balances.
    static bool ReversedWhenUncertain(const CTransactionRecord& record);
    // Whether an approved answer of the request moved money: a balance of either
    // product moves none.
    static bool MovesMoney(const CTransactionRecord& record);
    // Whether the host's reply approved the request.
    static bool HostApproved(const CTransactionRecord& record);

    // The host worker, before the request goes out: false when it must not go out
    // (it could not be written down); the record is then failed with its text.
    bool BeforeSending(CTransactionRecord& record);
    // What follows from an ended exchange; the record holds its outcome, end what
    // became of the try (kNone: what its result alone says).
    void HostOutcome(CTransactionRecord& record, int result, ExchangeEnd end = ExchangeEnd::kNone);
    // The host worker, once the exchange has ended (or was refused before it went
    // out): its outcome decided as above, the record goes back into the main table,
    // which wakes its lane; one whose lane gave up on it meanwhile reached no lane.
    void ExchangeEnded(CTransactionRecord& record, int result, ExchangeEnd end);
    // The lane was given the host's answer.
    void LaneAnswered(const CTransactionRecord& record);
    // Gives the lane the host's answer with send (the socket write alone; true when it
    // went) and strikes the exchange out straight after it: a kill between the two
    // reverses an answer the lane has, so nothing may come in between. Whether the
    // lane was answered; an answer that went out as a plain error (it could not be
    // encrypted) was not, and the caller reports the miss.
    bool SendAnswer(const CTransactionRecord& record, const std::function<bool()>& send);
    // The host's answer reached no lane: the send failed, the answer could not be
    // encrypted, the lane was drained or gone, or the server shut down.
    void LaneMissed(const CTransactionRecord& record);
    // At shutdown, with the lanes gone: every answer still in the transaction table goes
    // nowhere now. The journals then move on to a new generation.
    void ReverseUndelivered();
    // Turns the failed transaction into a reversal and queues it; any thread, at any
    // time, whether the reversal worker runs or not.
    void AddReversal(CTransactionRecord record, const std::string& reason);
    // When the reversal worker starts: the journals are read, every exchange a killed
    // process left under way is reversed once, and the journals move on to a new
    // generation.
    void RecoverInterrupted() override;
    // Seals both journals again in a new generation, so that a copy of them as they
    // were before is never acted on (see JournalFile.h).
    void AdvanceJournals();
    // Every journalled reversal whose record is in neither table (a restart cleared
    // the main table) goes back into the queue.
    void RequeueMissing() override;
    // The reversal worker collected the outcome of a reversal it moved to the host
    // (answered, timed out, failed or not dispatched).
    void ReversalOutcome(const CTransactionRecord& reversal) override;

    // The pause after a reversal's tries-th failed try.
    long long PauseMs(int tries) const;
    long long LongestPauseMs() const override { return m_LongestPauseMs.load(); }
    // A test setting: shorter pauses (0 for the defaults).
    void SetPauses(int firstMs, int longestMs);
    // A test setting: how long after its first try a reversal may be given up (0 for
    // the default).
    void SetGiveUpAfter(long long ms) { m_GiveUpAfterMs = ms > 0 ? ms : kGiveUpAfterMs; }

private:
    // A reversal that needs nothing more: out of the journal; what names the reversal
    // for the line said when that cannot be written.
    void FinishReversal(const CTransactionRecord& reversal, const std::string& what);
    static std::string HostTextForLog(const std::string& text);
    // The reason a failed reversal's next try names: what became of this one.
    static const char* RetryReason(const CTransactionRecord& reversal);

    CServerContext& m_Context;
    CTransactionTable& m_Transactions;
    CTransactionTable& m_Reversals;
    CExchangeJournal& m_ExchangeJournal;
    CReversalJournal& m_ReversalJournal;
    std::atomic<int> m_FirstPauseMs{kFirstPauseMs};
    std::atomic<int> m_LongestPauseMs{kLongestPauseMs};
    std::atomic<long long> m_GiveUpAfterMs{kGiveUpAfterMs};
};

// The process's owner, bound to the process's tables and journals.
extern CExchangeOwner g_ExchangeOwner;
