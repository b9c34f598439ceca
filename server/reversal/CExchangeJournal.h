#pragma once
// The host exchanges under way, kept in a file in the state folder so that a killed
// process loses none: a request that may move money is written down ("+id:" and the
// record, sealed for this journal and that id) before it goes to the host, and
// struck out ("-id") once it needs no reversal, or once its reversal is in the
// reversal journal. Lines are only appended, so a request costs two short writes and
// never waits for a rewrite of the reversals; the file is compacted now and then.
// Whatever a killed process left open is reversed by the next one.

#include <mutex>
#include <string>
#include <vector>

#include "platform/AppendFile.h"
#include "server/engine/CTransactionRecord.h"

class CExchangeJournal {
public:
    static constexpr const char* kFileName = "ExchangeJournal.dat";
    // Names the journal in the log and keys its entries.
    static constexpr const char* kJournalName = "Exchange Journal";
    // Appended lines beyond this (and beyond twice the open exchanges) make a compaction.
    static constexpr int kCompactAfterLines = 2000;

    // An empty folder means the state folder, looked up at each use.
    explicit CExchangeJournal(const std::string& folder = "");
    virtual ~CExchangeJournal() = default;
    CExchangeJournal(const CExchangeJournal&) = delete;
    CExchangeJournal& operator=(const CExchangeJournal&) = delete;

    // Writes the request down before it goes to the host (only what its reversal
    // would need); the id that ends it, 0 when it could not be written.
    long long Begin(const CTransactionRecord& request);
    void End(long long id);
    // Reads the file once per process and compacts it; what an earlier process left
    // open is given out once by TakeInterrupted, each record with its id in
    // m_ExchangeId (it stays open until ended). New ids lie above every id in the file
    // and above lowestNextId, so that none repeats one that a reversal still names.
    // An entry that does not open in its place, was cut short, or comes from an
    // earlier generation is kept aside in the file and reported, never reversed; a
    // second entry of one exchange is dropped, and that is logged.
    void Load(long long lowestNextId = 1);
    std::vector<CTransactionRecord> TakeInterrupted();
    int OpenCount();
    bool IsOpen(long long id);
    // Seals every open entry again in the journals' present generation and rewrites
    // the file; false when it could not be written.
    bool Reseal();
    // Forgets everything in memory (the file is left alone); tests only.
    void Reset();

private:
    struct Entry {
        long long id = 0;
        std::string line; // the sealed record
    };

    void LoadLocked(long long lowestNextId = 1);
    void ReadLineLocked(const std::string& line, bool terminated);
    bool AppendLocked(const std::string& text, const char* unwritten);
    bool CompactLocked();
    std::string PathLocked() const;

    std::mutex m_Lock;
    std::string m_Folder;
    bool m_Loaded = false;
    std::vector<Entry> m_Open;
    // Lines that could not be read back: written back as they were.
    std::vector<std::string> m_Unreadable;
    std::vector<CTransactionRecord> m_Interrupted;
    long long m_NextId = 1;
    int m_AppendedLines = 0;
    // Open on the file as last written.
    platform::AppendFile m_Append;
};

