#include "server/reversal/CExchangeOwner.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/LogMasking.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"

CExchangeOwner::CExchangeOwner(CServerContext& context, CTransactionTable& reversals,
                               CExchangeJournal& exchangeJournal, CReversalJournal& reversalJournal)
    : m_Context(context)
    , m_Transactions(context.m_Transactions)
    , m_Reversals(reversals)
    , m_ExchangeJournal(exchangeJournal)
    , m_ReversalJournal(reversalJournal)
{
    m_ReversalJournal.SetLongestWait(kLongestPauseMs);
}

bool CExchangeOwner::ReversedWhenUncertain(const CTransactionRecord& record)
{
    // A reversal's own failure stays in the reversal journal and is tried again.
    return record.m_TranCode != TranCodeReversal && record.m_TranCode != TranCodePrePaidBalance;
}

bool CExchangeOwner::MovesMoney(const CTransactionRecord& record)
{
    return ReversedWhenUncertain(record) && record.m_TranCode != TranCodeLoyaltyBalance;
}

bool CExchangeOwner::HostApproved(const CTransactionRecord& record)
{
    return record.ReadHostReply().m_Outcome == CTransactionRecord::HostReply::Approved;
}

bool CExchangeOwner::BeforeSending(CTransactionRecord& record)
{
    if (!ReversedWhenUncertain(record))
        return true;
    // Written down before anything goes to the host, so that a kill cannot lose it.
    record.m_ExchangeId = m_ExchangeJournal.Begin(record);
    if (record.m_ExchangeId != 0)
        return true;
    // Sent unwritten, a kill would leave a charge that nothing reverses.
    std::fprintf(stderr, "%s for %s\n", kNotJournalledText, record.m_ConnectionLabel.c_str());
    GetTrafficLog().LogReserved("%s for %s", kNotJournalledText, record.m_ConnectionLabel.c_str());
    record.m_State = CTransactionRecord::StateFailed;
    record.m_ErrorText = kNotJournalledText;
    return false;
}

void CExchangeOwner::HostOutcome(CTransactionRecord& record, int result, ExchangeEnd end)
{
    if (record.m_TranCode == TranCodeReversal) {
        if (end == ExchangeEnd::kNone) {
            const bool stopping = m_Context.m_Cancel.IsSet();
            end = result == kReplyReceived || result == kHostCancel ? ExchangeEnd::kAnswered
                  : result == kFailedAfterSending                   ? ExchangeEnd::kHostError
                  : stopping                                        ? ExchangeEnd::kCutByStop
                  : result == kHostTimeout                          ? ExchangeEnd::kTimedOut
                                                                    : ExchangeEnd::kNotReached;
        }
        // Only a try the host ruled on spends an attempt: one it answered, or one whose
        // reply time ran out after the whole request went out. A host that took the
        // connection and dropped it, one not reached, and our own stop say nothing of it.
        record.m_TryEnd = end;
        record.m_RequestSent =
            end == ExchangeEnd::kAnswered || end == ExchangeEnd::kHostError || end == ExchangeEnd::kTimedOut;
        return;
    }
    if (!ReversedWhenUncertain(record))
        return;
    // An answer stays open until the lane has it, but only while a missed one would
    // need undoing.
    const bool openUntilAnswered = result == kReplyReceived && MovesMoney(record) && HostApproved(record);
    if (result == kHostTimeout || result == kFailedAfterSending) {
        AddReversal(record, result == kHostTimeout ? "RezarTimeout" : "ResponseFailed");
        return;
    }
    // Nothing reached the host, or it refused the request, or it answered.
    if (!openUntilAnswered)
        m_ExchangeJournal.End(record.m_ExchangeId);
}

void CExchangeOwner::ExchangeEnded(CTransactionRecord& record, int result, ExchangeEnd end)
{
    HostOutcome(record, result, end);
    // Its connection gave up on it meanwhile: the answer goes nowhere.
    if (!m_Transactions.Update(record.m_Key, record))
        LaneMissed(record);
}

void CExchangeOwner::LaneAnswered(const CTransactionRecord& record)
{
    m_ExchangeJournal.End(record.m_ExchangeId);
}

bool CExchangeOwner::SendAnswer(const CTransactionRecord& record, const std::function<bool()>& send)
{
    const bool answered = send() && record.m_Mode == CTransactionRecord::ModeParsedRequest;
    if (answered)
        LaneAnswered(record);
    return answered;
}

void CExchangeOwner::LaneMissed(const CTransactionRecord& record)
{
    // Any other end was settled by the host's outcome; one still under way is
    // reported again by its worker, which finds it gone.
    if (record.m_State != CTransactionRecord::StateResponseReceived)
        return;
    if (MovesMoney(record) && HostApproved(record))
        AddReversal(record, "ResponseUndelivered");
    else
        m_ExchangeJournal.End(record.m_ExchangeId);
}

void CExchangeOwner::ReverseUndelivered()
{
    CTransactionRecordList records;
    m_Transactions.SnapshotAll(records);
    CTransactionRecord removed;
    for (const CTransactionRecord& record : records) {
        const int state = record.m_State;
        if (record.m_TranCode == TranCodeReversal) {
            // Ended after the reversal worker stopped: settled now, so that an answered
            // one is not sent again by the next start.
            if ((state == CTransactionRecord::StateResponseReceived || state == CTransactionRecord::StateHostTimeout
                 || state == CTransactionRecord::StateFailed || state == CTransactionRecord::StateNotDispatched)
                && m_Transactions.Remove(record.m_Key, &removed))
                ReversalOutcome(removed);
        } else if (state == CTransactionRecord::StateResponseReceived && m_Transactions.Remove(record.m_Key, &removed)) {
            LaneMissed(removed);
        }
    }
    // The journals as they are now are the last word of this run.
    AdvanceJournals();
}

void CExchangeOwner::AddReversal(CTransactionRecord record, const std::string& reason)
{
    record.m_TranCode = TranCodeReversal;
    record.ClearRezarGroup();
    record.m_ReversalAttempts = record.m_ReversalAttempts + 1;
    record.m_ReversalTries = 0;
    record.m_NextAttemptMs = 0;
    record.m_RequestSent = false;
    record.m_State = CTransactionRecord::StatePending;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    GetTrafficLog().LogReserved(
        "Adding Reversal (Attempt# %d) for this Transaction Acct:%sXXX... PurchAmt:%s -- because %s",
        record.m_ReversalAttempts, record.m_AcctNo.substr(0, 4).c_str(), record.m_Purchase.c_str(), reason.c_str());
    // Queued first, then written down: until then nobody can take the entry for one
    // whose record went missing. The exchange is struck out last: a kill in between
    // leaves one that the next start finds reversed already, never one that is not.
    // A reversal that could not be written down keeps its exchange open instead: a
    // start after a kill then reverses it from there.
    record.m_ReversalId = m_ReversalJournal.NewId();
    m_Reversals.Add(record);
    if (m_ReversalJournal.Add(record)) {
        m_ExchangeJournal.End(record.m_ExchangeId);
        return;
    }
    const bool kept = m_ExchangeJournal.IsOpen(record.m_ExchangeId);
    CReversalJournal::LogUnwritten(
        m_ReversalJournal.Path(),
        kept ? "the reversal for " + record.m_ConnectionLabel + " is kept in the Exchange Journal until it is written"
             : "the reversal for " + record.m_ConnectionLabel + " is kept in memory only and lost if the server is killed");
}

void CExchangeOwner::RecoverInterrupted()
{
    // What the journal kept from an earlier run goes into the queue.
    for (CTransactionRecord& record : m_ReversalJournal.Load())
        m_Reversals.Add(record);
    // None of the answers of exchanges a killed process left under way reached a lane.
    m_ExchangeJournal.Load(m_ReversalJournal.HighestExchangeId() + 1);
    for (const CTransactionRecord& record : m_ExchangeJournal.TakeInterrupted()) {
        if (m_ReversalJournal.HoldsExchange(record.m_ExchangeId)) {
            GetTrafficLog().LogReserved("Exchange %lld is in both journals - reversed once, from the Reversal Journal",
                                        record.m_ExchangeId);
            m_ExchangeJournal.End(record.m_ExchangeId);
        } else {
            AddReversal(record, "ExchangeInterrupted");
        }
    }
    // A restart's clearing of the main table dropped the reversals moved there.
    RequeueMissing();
    // From here on a copy of the journals as they were read is known as one.
    AdvanceJournals();
}

void CExchangeOwner::AdvanceJournals()
{
    AdvanceJournalGeneration([this] {
        const bool exchanges = m_ExchangeJournal.Reseal();
        const bool reversals = m_ReversalJournal.Reseal();
        if (!reversals)
            CReversalJournal::LogUnwritten(m_ReversalJournal.Path(), "its entries stay in the generation before");
        return exchanges && reversals;
    });
}

void CExchangeOwner::RequeueMissing()
{
    std::set<long long> present;
    CTransactionRecordList records;
    m_Reversals.SnapshotAll(records);
    for (const CTransactionRecord& r : records)
        present.insert(r.m_ReversalId);
    m_Transactions.SnapshotWhere([](const CTransactionRecord& r) { return r.m_TranCode == TranCodeReversal; },
                                     records);
    for (const CTransactionRecord& r : records)
        present.insert(r.m_ReversalId);
    for (CTransactionRecord& entry : m_ReversalJournal.Entries()) {
        if (present.count(entry.m_ReversalId) != 0)
            continue;
        entry.m_State = CTransactionRecord::StatePending;
        entry.m_Mode = CTransactionRecord::ModeParsedRequest;
        m_Reversals.Add(entry);
    }
}

void CExchangeOwner::ReversalOutcome(const CTransactionRecord& reversal)
{
    const int state = reversal.m_State;
    // A host answer ends a reversal, a decline too: the host has ruled on it, and the
    // operator takes it up with the host from its line.
    if (state == CTransactionRecord::StateResponseReceived) {
        CTransactionRecord answered = reversal;
        answered.m_ProductKind = CTransactionRecord::ProductReversal;
        const CTransactionRecord::HostReply reply = answered.ReadHostReply();
        if (reply.m_Outcome != CTransactionRecord::HostReply::Approved)
            GetTrafficLog().LogForOperator(
                "Reversal DECLINED by the host for this Transaction %s -- not tried again; the host "
                "said [%s]",
                JournalEntryDetails(reversal).c_str(), HostTextForLog(reply.m_DeclineText).c_str());
        FinishReversal(reversal, "the answered reversal for ");
        return;
    }
    const long long now = CReversalWorker::NowMs();
    const long long firstTry = reversal.m_FirstTryMs != 0 ? reversal.m_FirstTryMs : now;
    if (reversal.m_RequestSent && reversal.m_ReversalAttempts >= kMaxAttempts && now - firstTry >= m_GiveUpAfterMs) {
        GetTrafficLog().LogForOperator(
            "Reversal GIVEN UP after %d attempts for this Transaction Acct:%sXXX... PurchAmt:%s RefNo:%s "
            "from %s",
            reversal.m_ReversalAttempts, reversal.m_AcctNo.substr(0, 4).c_str(), reversal.m_Purchase.c_str(),
            reversal.m_RefNo.c_str(), reversal.m_ConnectionLabel.c_str());
        FinishReversal(reversal, "the given-up reversal for ");
        return;
    }
    CTransactionRecord again = reversal;
    again.ClearRezarGroup();
    if (reversal.m_RequestSent)
        ++again.m_ReversalAttempts;
    again.m_FirstTryMs = firstTry;
    // Our own stop says nothing of the host: it goes again at once, its pause not grown.
    const bool stopped =
        state != CTransactionRecord::StateNotDispatched && reversal.m_TryEnd == ExchangeEnd::kCutByStop;
    if (stopped) {
        again.m_NextAttemptMs = 0;
    } else {
        ++again.m_ReversalTries;
        again.m_NextAttemptMs = now + PauseMs(again.m_ReversalTries);
    }
    again.m_TryEnd = ExchangeEnd::kNone;
    again.m_RequestSent = false;
    again.m_State = CTransactionRecord::StatePending;
    again.m_Mode = CTransactionRecord::ModeParsedRequest;
    const std::string because = reversal.m_ErrorText.empty() || stopped
                                    ? std::string(RetryReason(reversal))
                                    : std::string(RetryReason(reversal)) + " (" + reversal.m_ErrorText + ")";
    GetTrafficLog().LogReserved(
        "Adding Reversal (Attempt# %d) for this Transaction Acct:%sXXX... PurchAmt:%s -- because %s",
        again.m_ReversalAttempts, again.m_AcctNo.substr(0, 4).c_str(), again.m_Purchase.c_str(), because.c_str());
    // The same journal entry is written again in one rewrite, so that a kill can never
    // leave it there twice.
    if (!m_ReversalJournal.Replace(reversal.m_ReversalId, again))
        CReversalJournal::LogUnwritten(m_ReversalJournal.Path(), "the retry for " + again.m_ConnectionLabel
                                           + " is kept in the file as its earlier try");
    m_Reversals.Add(again);
}

void CExchangeOwner::FinishReversal(const CTransactionRecord& reversal, const std::string& what)
{
    if (!m_ReversalJournal.Done(reversal.m_ReversalId))
        CReversalJournal::LogUnwritten(m_ReversalJournal.Path(), what + reversal.m_ConnectionLabel
                                           + " stays in the file and is sent again after a restart");
    // Its exchange stayed open while the reversal could not be written down.
    m_ExchangeJournal.End(reversal.m_ExchangeId);
}

const char* CExchangeOwner::RetryReason(const CTransactionRecord& reversal)
{
    // What became of the try, as the lane's own exchange would be named.
    if (reversal.m_State == CTransactionRecord::StateNotDispatched)
        return "PreviousReversalNotDispatched";
    switch (reversal.m_TryEnd) {
    case ExchangeEnd::kTimedOut:
        return "PreviousReversalTimeout";
    case ExchangeEnd::kClosedWithoutReply:
        return "PreviousReversalClosedWithoutReply";
    case ExchangeEnd::kNotReached:
        return "PreviousReversalRefused";
    case ExchangeEnd::kCutByStop:
        return "PreviousReversalStopped";
    default:
        return "PreviousReversalFailed";
    }
}

std::string CExchangeOwner::HostTextForLog(const std::string& text)
{
    // The host's own words, with no control byte and no card number in clear.
    std::string out = EscapeControlBytes(text);
    std::size_t i = 0;
    while (i < out.size()) {
        std::size_t j = i;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9')
            ++j;
        if (j - i >= 7)
            out.replace(i, j - i, j - i, 'X');
        i = j == i ? i + 1 : j;
    }
    return out;
}

long long CExchangeOwner::PauseMs(int tries) const
{
    const long long longest = m_LongestPauseMs.load();
    long long pause = m_FirstPauseMs.load();
    for (int i = 1; i < tries && pause < longest; ++i)
        pause *= 2;
    return std::min(pause, longest);
}

void CExchangeOwner::SetPauses(int firstMs, int longestMs)
{
    m_FirstPauseMs = firstMs > 0 ? firstMs : kFirstPauseMs;
    m_LongestPauseMs = longestMs > 0 ? longestMs : kLongestPauseMs;
    m_ReversalJournal.SetLongestWait(m_LongestPauseMs.load());
}
