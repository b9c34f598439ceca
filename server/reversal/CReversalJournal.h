#pragma once
// The reversals not yet done, kept in a file in the state folder so that none is lost
// to a shutdown, a restart or a crash. Each entry is one queued reversal record,
// encrypted on its own with the key store's 3DES key; the file is private and
// replaced as a whole on every change. In memory each entry also knows where its
// record is now: waiting in g_ReversalTable, or moved into g_TransactionTable.
//
// The same file remembers the exchanges under way: a request that may move money is
// written down ("+id:" and its entry) before it goes to the host and struck out
// ("-id") once it needs no reversal, or turned into a queued reversal in one
// replacement of the file. These lines are only appended, so a request costs no
// rewrite; the file is compacted now and then. Whatever a killed process left under
// way is reversed by the next one.

#include <mutex>
#include <string>
#include <vector>

#include "platform/AppendFile.h"
#include "server/engine/CTransactionRecord.h"

class CReversalJournal {
public:
    static constexpr const char* kFileName = "ReversalJournal.dat";

    // An empty folder means the state folder, looked up at each use.
    explicit CReversalJournal(const std::string& folder = "");
    virtual ~CReversalJournal() = default;
    CReversalJournal(const CReversalJournal&) = delete;
    CReversalJournal& operator=(const CReversalJournal&) = delete;

    // Adds the reversal to g_ReversalTable (its key is written into the record) and
    // to the journal; the exchange it comes from (when journalled) is struck out in
    // the same write.
    void Queue(CTransactionRecord& reversal, long long exchangeId = 0);
    // Writes the request down before it goes to the host; returns the id that ends or
    // converts it, 0 when it could not be written.
    long long BeginExchange(const CTransactionRecord& request);
    // The exchange needs no reversal (the lane has its answer, or nothing reached the host).
    void EndExchange(long long exchangeId);
    // The exchanges that an earlier process left under way, read by Load; each keeps
    // its id in m_ExchangeId until it is queued as a reversal. Given out once.
    std::vector<CTransactionRecord> TakeInterrupted();
    // The worker moved the queued record from queueKey to mainKey in g_TransactionTable.
    void Moved(int queueKey, int mainKey);
    // The reversal at mainKey is done (answered, or given up): out of the journal.
    void Done(int mainKey);
    // Reads the file once per process: every reversal in it is queued again.
    void Load();
    // Every moved reversal whose record is no longer at its key in the main table (the
    // table was cleared, or the key now names another record) goes back into the queue.
    void RequeueMissing();
    // True when the journal holds a moved reversal at mainKey.
    bool IsMoved(int mainKey);
    // Queued and moved reversals.
    int Count();
    int InFlightCount();
    // Forgets everything in memory (the file is left alone); tests only.
    void Reset();

    // The record as text and back; false for text that is not one.
    static std::string Serialize(const CTransactionRecord& record);
    static bool Parse(const std::string& text, CTransactionRecord& record);

private:
    enum class Where { Queued, Moved, InFlight };
    struct Entry {
        CTransactionRecord record; // as queued; its m_Key is not used
        Where where = Where::Queued;
        int key = 0;
        long long exchangeId = 0; // in flight only
        std::string line;         // the encrypted record, made once
    };
    // Appended lines beyond this (and beyond twice the live entries) make a compaction.
    static constexpr int kCompactAfterLines = 2000;

    void LoadLocked();
    void SaveLocked();
    void AppendLocked(const std::string& line);
    bool EncryptLocked(Entry& entry);
    void ReadLineLocked(const std::string& line, bool terminated);
    std::string PathLocked() const;

    std::mutex m_Lock;
    std::string m_Folder;
    bool m_Loaded = false;
    std::vector<Entry> m_Entries;
    // Lines that could not be read back (another key, damage): written back as they
    // were, so that nothing is destroyed by being unreadable now.
    std::vector<std::string> m_Unreadable;
    long long m_NextExchangeId = 1;
    int m_AppendedLines = 0;
    std::vector<CTransactionRecord> m_Interrupted;
    // Open on the file as last written, for the exchange lines.
    platform::AppendFile m_Append;
};

extern CReversalJournal g_ReversalJournal;
