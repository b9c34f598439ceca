#include "server/reversal/CReversalJournal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/log/CTrafficLog.h"
#include "server/reversal/JournalFile.h"


CReversalJournal::CReversalJournal(const std::string& folder) : m_Folder(folder) {}

std::string CReversalJournal::PathLocked() const
{
    return platform::JoinPath(m_Folder.empty() ? platform::StateFolder() : m_Folder, kFileName);
}

long long CReversalJournal::WallNowMs() const
{
    if (m_WallClock)
        return m_WallClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long CReversalJournal::NextTryFromFile(const CTransactionRecord& read) const
{
    if (read.m_NextAttemptMs == 0)
        return 0;
    const long long ahead = read.m_NextAttemptMs - WallNowMs();
    if (ahead <= 0)
        return 0;
    const long long longest = m_LongestWaitMs.load();
    if (ahead > longest)
        GetTrafficLog().LogForOperator(
            "Reversal Journal entry of exchange %lld was to wait %lld s more, longer than the longest "
            "pause (the clock was set back?) - it goes within %lld s: %s",
            read.m_ExchangeId, ahead / 1000, longest / 1000, JournalEntryDetails(read).c_str());
    return platform::TickCount() + std::min(ahead, longest);
}

CReversalJournal::Entry CReversalJournal::Seal(const CTransactionRecord& record) const
{
    Entry entry;
    entry.record = record;
    entry.generation = JournalGeneration();
    // The file outlives the process and its monotonic clock: it keeps wall-clock time.
    CTransactionRecord kept = record;
    const long long ahead = record.m_NextAttemptMs - static_cast<long long>(platform::TickCount());
    kept.m_NextAttemptMs = record.m_NextAttemptMs != 0 && ahead > 0 ? WallNowMs() + ahead : 0;
    // The first try as its age: no clock step and no time the server was down makes a
    // reversal look older than it is, and so given up early.
    kept.m_FirstTryMs = record.m_FirstTryMs != 0
                            ? std::max(1LL, static_cast<long long>(platform::TickCount()) - record.m_FirstTryMs)
                            : 0;
    const std::string sealed = SealJournalEntry(kJournalName, record.m_ExchangeId, SerializeJournalRecord(kept));
    if (!sealed.empty()) {
        entry.line = std::to_string(record.m_ExchangeId) + ":" + sealed;
        return entry;
    }
    GetTrafficLog().LogReserved("Unable to encrypt Reversal Journal entry - %s kept in memory only",
                                record.m_ConnectionLabel.c_str());
    return entry;
}

long long CReversalJournal::NewId()
{
    return m_NextId++;
}

bool CReversalJournal::Add(const CTransactionRecord& reversal)
{
    // Made before the lock (an id is not written down), so others do not wait.
    Entry entry = Seal(reversal);
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked();
    m_Entries.push_back(std::move(entry));
    return SaveLocked();
}

bool CReversalJournal::Replace(long long reversalId, const CTransactionRecord& again)
{
    Entry entry = Seal(again);
    entry.record.m_ReversalId = reversalId;
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                                 [reversalId](const Entry& e) { return e.record.m_ReversalId == reversalId; });
    if (it != m_Entries.end())
        *it = std::move(entry);
    else
        m_Entries.push_back(std::move(entry));
    return SaveLocked();
}

bool CReversalJournal::Done(long long reversalId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                                 [reversalId](const Entry& e) { return e.record.m_ReversalId == reversalId; });
    if (it == m_Entries.end())
        return true;
    m_Entries.erase(it);
    return SaveLocked();
}

bool CReversalJournal::Reseal()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked();
    return SaveLocked();
}

std::string CReversalJournal::Path() const
{
    return PathLocked();
}

std::vector<CTransactionRecord> CReversalJournal::Load()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked();
    std::vector<CTransactionRecord> restored;
    restored.swap(m_Restored);
    return restored;
}

std::vector<CTransactionRecord> CReversalJournal::Entries()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<CTransactionRecord> records;
    for (const Entry& entry : m_Entries)
        records.push_back(entry.record);
    return records;
}

void CReversalJournal::LoadLocked()
{
    if (m_Loaded)
        return;
    std::vector<Entry> read;
    int unreadable = 0;
    int earlier = 0;
    // Tried again at the next use when unreadable; the file is never written over meanwhile.
    m_Loaded = ReadJournalLines(PathLocked(), kJournalName, [&](const std::string& line, bool terminated) {
        // The file is replaced whole, so a line without its newline was not written by
        // this journal: it is kept aside, marked, like one that does not open.
        if (!terminated) {
            m_Unreadable.push_back(kCutLineMark + line);
            ++unreadable;
            return;
        }
        // "id:" and the entry sealed for that id; an entry of the earlier forms has no id.
        long long id = 0;
        std::string sealed = line;
        const std::size_t colon = line.find(':');
        const bool placed = colon != std::string::npos;
        if (placed)
            sealed = line.substr(colon + 1);
        std::string plain;
        Entry entry;
        const EJournalEntry kind = placed && ReadJournalInt(line.substr(0, colon), id) && id >= 0
            ? OpenJournalEntry(kJournalName, id, sealed, plain)
            : (placed ? EJournalEntry::kUnreadable : OpenJournalEntry(kJournalName, 0, sealed, plain));
        const bool parsed = kind != EJournalEntry::kUnreadable && ParseJournalRecord(plain, entry.record)
            && (!placed || entry.record.m_ExchangeId == id);
        if (!parsed || kind == EJournalEntry::kEarlierGeneration) {
            // Kept aside as it is and reported, never sent.
            m_Unreadable.push_back(line);
            if (!parsed) {
                ++unreadable;
            } else {
                ++earlier;
                GetTrafficLog().LogForOperator(
                    "Reversal Journal entry of exchange %lld is from an earlier copy of the journal - "
                    "kept, not sent: %s",
                    entry.record.m_ExchangeId, JournalEntryDetails(entry.record).c_str());
            }
            return;
        }
        entry.line = line;
        entry.generation = JournalEntryGeneration(sealed);
        entry.record.m_NextAttemptMs = NextTryFromFile(entry.record);
        if (entry.record.m_FirstTryMs != 0)
            entry.record.m_FirstTryMs = static_cast<long long>(platform::TickCount()) - entry.record.m_FirstTryMs;
        // One exchange is reversed once: an earlier process killed between queueing a
        // retry and striking out the failed try (or a copied line) left it twice, and
        // the later entry is the one to send.
        const long long exchange = entry.record.m_ExchangeId;
        const auto same = std::find_if(read.begin(), read.end(), [&](const Entry& e) {
            return exchange != 0 ? e.record.m_ExchangeId == exchange : e.line == line;
        });
        if (same != read.end()) {
            GetTrafficLog().LogForOperator("Reversal Journal holds exchange %lld twice - the earlier entry dropped: %s",
                                           exchange, JournalEntryDetails(same->record).c_str());
            read.erase(same);
        }
        // Written again in the present form (an earlier one kept the whole request, or no place).
        if (kind == EJournalEntry::kEarlierForm)
            entry.line.clear();
        read.push_back(entry);
    });
    // Given out by the next Load, whichever call read them.
    for (Entry& entry : read) {
        entry.record.m_ReversalId = m_NextId++;
        m_Restored.push_back(entry.record);
        m_Entries.push_back(entry);
    }
    if (unreadable > 0)
        GetTrafficLog().LogForOperator("Reversal Journal holds %d unreadable entries - kept", unreadable);
    if (earlier > 0)
        GetTrafficLog().LogForOperator("Reversal Journal holds %d entries of an earlier copy - kept, not sent",
                                       earlier);
    if (!read.empty()) {
        GetTrafficLog().LogReserved("Restored %d Reversals from the Reversal Journal", static_cast<int>(read.size()));
        if (!SaveLocked())
            LogUnwritten(PathLocked(), "its entries stay as they were read");
    }
}

bool CReversalJournal::SaveLocked()
{
    // Before the file was read, writing would destroy what it holds.
    if (!m_Loaded)
        return false;
    std::string text;
    for (const std::string& line : m_Unreadable)
        text += line + "\n";
    const long long generation = JournalGeneration();
    for (Entry& entry : m_Entries) {
        if (entry.line.empty() || entry.generation != generation) {
            Entry again = Seal(entry.record);
            // One that cannot be sealed now stays as last written.
            if (!again.line.empty()) {
                entry.line = std::move(again.line);
                entry.generation = again.generation;
            }
        }
        if (!entry.line.empty())
            text += entry.line + "\n";
    }
    return platform::WriteFileAtomic(PathLocked(), text, 0600);
}

void CReversalJournal::LogUnwritten(const std::string& path, const std::string& consequence)
{
    // On standard error too: a full state disk needs the operator.
    std::fprintf(stderr, "Unable to write Reversal Journal - %s - %s\n", path.c_str(), consequence.c_str());
    GetTrafficLog().LogReserved("Unable to write Reversal Journal - %s - %s", path.c_str(), consequence.c_str());
}

bool CReversalJournal::HoldsExchange(long long exchangeId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return exchangeId != 0 && std::any_of(m_Entries.begin(), m_Entries.end(), [exchangeId](const Entry& e) {
               return e.record.m_ExchangeId == exchangeId;
           });
}

long long CReversalJournal::HighestExchangeId()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    long long highest = 0;
    for (const Entry& entry : m_Entries)
        highest = std::max(highest, entry.record.m_ExchangeId);
    return highest;
}

int CReversalJournal::Count()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(m_Entries.size());
}

void CReversalJournal::Reset()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Entries.clear();
    m_Unreadable.clear();
    m_Restored.clear();
    m_Loaded = false;
    ForgetJournalGeneration();
}
