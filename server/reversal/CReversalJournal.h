#pragma once
// The reversals not yet done, kept in a file in the state folder so that none is lost
// to a shutdown, a restart or a crash. Each entry is one queued reversal record,
// encrypted on its own with the key store's 3DES key; the file is private and
// replaced as a whole on every change. In memory each entry also knows where its
// record is now: waiting in g_ReversalTable, or moved into g_TransactionTable.
// A reversal keeps the id of the journalled exchange it comes from (g_ExchangeJournal),
// so that an exchange struck out too late is not reversed twice.

#include <mutex>
#include <string>
#include <vector>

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
    // to the journal.
    void Queue(CTransactionRecord& reversal);
    // The worker moved the queued record from queueKey to mainKey in g_TransactionTable.
    void Moved(int queueKey, int mainKey);
    // The reversal at mainKey is done (answered, or given up): out of the journal.
    void Done(int mainKey);
    // The reversal at mainKey failed and goes back into g_ReversalTable as again (its
    // queue key is written into it); its entry is replaced in the same rewrite.
    void Requeue(int mainKey, CTransactionRecord& again);
    // Reads the file once per process: every reversal in it is queued again.
    void Load();
    // Every moved reversal whose record is no longer at its key in the main table (the
    // table was cleared, or the key now names another record) goes back into the queue.
    void RequeueMissing();
    // True when the journal holds a moved reversal at mainKey.
    bool IsMoved(int mainKey);
    // True when a reversal of the journalled exchange is queued or moved.
    bool HoldsExchange(long long exchangeId);
    // The highest exchange id a queued or moved reversal names (0 when none does).
    long long HighestExchangeId();
    int Count();
    // Forgets everything in memory (the file is left alone); tests only.
    void Reset();

    // The record as text and back; false for text that is not one. The text holds
    // only what a reversal's message and log lines need: never the request as
    // received, its track, CVV or PIN data, expiry date, key blob, name or signature.
    static std::string Serialize(const CTransactionRecord& record);
    static bool Parse(const std::string& text, CTransactionRecord& record);

private:
    enum class Where { Queued, Moved };
    struct Entry {
        CTransactionRecord record; // as queued; its m_Key is not used
        Where where = Where::Queued;
        int key = 0;
        // The record encrypted, made once: a rewrite of a long queue then costs no
        // encryption.
        std::string line;
    };

    void LoadLocked();
    // False when the file could not be written; that is said loudly.
    bool SaveLocked();
    static std::string Encrypt(const CTransactionRecord& record);
    std::string PathLocked() const;

    std::mutex m_Lock;
    std::string m_Folder;
    bool m_Loaded = false;
    std::vector<Entry> m_Entries;
    // Lines that could not be read back (another key, damage): written back as they
    // were, so that nothing is destroyed by being unreadable now.
    std::vector<std::string> m_Unreadable;
};

extern CReversalJournal g_ReversalJournal;
