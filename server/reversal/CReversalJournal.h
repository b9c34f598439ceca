#pragma once
// The reversals not yet done, kept in a file in the state folder so that none is lost
// to a shutdown, a restart or a crash. Each entry is one reversal record, encrypted on
// its own with the key store's 3DES key; the file is private and replaced as a whole
// on every change. The journal only keeps the records: where a reversal waits is for
// the tables, and what becomes of it for CExchangeOwner. A reversal keeps the id of
// the journalled exchange it comes from (CExchangeJournal), so that an exchange
// struck out too late is not reversed twice.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/engine/CTransactionRecord.h"

class CReversalJournal {
public:
    static constexpr const char* kFileName = "ReversalJournal.dat";
    // Names the journal in the log and keys its entries.
    static constexpr const char* kJournalName = "Reversal Journal";

    // An empty folder means the state folder, looked up at each use.
    explicit CReversalJournal(const std::string& folder = "");
    virtual ~CReversalJournal() = default;
    CReversalJournal(const CReversalJournal&) = delete;
    CReversalJournal& operator=(const CReversalJournal&) = delete;

    // The id that will name a new reversal's entry (m_ReversalId); never given twice.
    long long NewId();
    // Each change below is kept in memory whatever happens; false when the file could
    // not be written (the caller says what that leaves on disk).
    // Writes the reversal down, under the id it carries.
    bool Add(const CTransactionRecord& reversal);
    // The entry of a reversal that failed is replaced by the one to send next, in
    // one rewrite, so that a kill never leaves both.
    bool Replace(long long reversalId, const CTransactionRecord& again);
    // The reversal is done (answered, or given up): out of the journal.
    bool Done(long long reversalId);
    // Seals every entry again in the journals' present generation.
    bool Reseal();
    std::string Path() const;
    // Reads the file once per process and gives what it holds, each reversal with its
    // id; later calls give nothing. An entry that does not open in its place, was cut
    // short, or comes from an earlier generation is kept aside in the file and
    // reported, never sent; of two entries of one exchange only the later is kept,
    // and that is logged.
    std::vector<CTransactionRecord> Load();
    // Every reversal not done, as last written, with its id.
    std::vector<CTransactionRecord> Entries();
    // True when the journal holds a reversal of the journalled exchange.
    bool HoldsExchange(long long exchangeId);
    // The highest exchange id a journalled reversal names (0 when none does).
    long long HighestExchangeId();
    int Count();
    // Forgets everything in memory (the file is left alone); tests only.
    void Reset();

    // A reversal's next try is kept on the monotonic clock in memory and as wall-clock
    // time in the file; one read back is never further ahead than this (a clock set
    // back since it was written would otherwise hold it for as long).
    void SetLongestWait(long long ms) { m_LongestWaitMs = ms; }
    // Milliseconds since the epoch, as the file keeps a next try.
    using WallClock = std::function<long long()>;
    // A test setting: the wall clock the file's times are read and written by (the
    // machine's when empty).
    void SetWallClock(WallClock clock) { m_WallClock = std::move(clock); }

    // Says on standard error and in the log that the file could not be written, and
    // what that leaves on disk.
    static void LogUnwritten(const std::string& path, const std::string& consequence);

private:
    struct Entry {
        CTransactionRecord record; // as last written, with its m_ReversalId
        // The record sealed, made once: a rewrite of a long queue then costs no
        // sealing, unless the journals moved on to another generation.
        std::string line;
        long long generation = 0;
    };

    // Reads the file the first time; its reversals wait in m_Restored for Load.
    void LoadLocked();
    // False when the file could not be written.
    bool SaveLocked();
    Entry Seal(const CTransactionRecord& record) const;
    long long WallNowMs() const;
    // A next try read back from the file, on the monotonic clock and never further
    // ahead than the longest wait (the line says when it was).
    long long NextTryFromFile(const CTransactionRecord& read) const;
    std::string PathLocked() const;

    std::mutex m_Lock;
    std::string m_Folder;
    bool m_Loaded = false;
    std::vector<Entry> m_Entries;
    std::vector<CTransactionRecord> m_Restored;
    // Ids are never reused within the process, not even after Reset.
    std::atomic<long long> m_NextId{1};
    // Lines that could not be read back (another key, damage): written back as they
    // were, so that nothing is destroyed by being unreadable now.
    std::vector<std::string> m_Unreadable;
    std::atomic<long long> m_LongestWaitMs{300000};
    WallClock m_WallClock;
};

