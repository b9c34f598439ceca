/*
 * Keeps the open exchanges both in memory (m_Open) and as lines in an append-only file, with one
 * lock over both. Begin seals a request and appends it, End strikes it out, and the file is
 * emptied or compacted when that is possible. The first Load, Begin or Reseal reads the file back,
 * sorts its entries into open, interrupted and set aside, and rewrites it. Load has to come before
 * the first Begin if its lowest id is to count, because a journal already loaded ignores it.
 */
#include "server/reversal/CExchangeJournal.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/Files.h"
#include "server/crypto/CAtRestCipher.h"
#include "server/log/CTrafficLog.h"
#include "server/reversal/JournalFile.h"

namespace {

// Takes the text only if all of it is a positive number: "12" passes, while "12x", "-5", "0" and a
// number too large for long long fail.
bool ReadId(const std::string& text, long long& id)
{
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, id);
    return !text.empty() && error == std::errc() && last == end && id > 0;
}

} // namespace

CExchangeJournal::CExchangeJournal(const std::string& folder) : m_Folder(folder) {}

std::string CExchangeJournal::PathLocked() const
{
    return platform::JoinPath(m_Folder.empty() ? platform::StateFolder() : m_Folder, kFileName);
}

long long CExchangeJournal::Begin(const CTransactionRecord& request)
{
    long long id = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        LoadLocked();
        if (!m_Loaded)
            return 0;
        // The id is used up even if the sealing or the write fails later, so gaps in the sequence
        // are normal.
        id = m_NextId++;
    }
    // The sealing is the slow part; it keeps nobody else waiting.
    const std::string text = SerializeJournalRecord(request);
    // Noted before the sealing, which runs without the lock, so that a change of generation during
    // it can be noticed below.
    long long generation = JournalGeneration();
    std::string line = SealJournalEntry(kJournalName, id, text);
    if (line.empty()) {
        GetTrafficLog().Log("Unable to encrypt Exchange Journal entry - %s", request.m_ConnectionLabel.c_str());
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // The journals moved on meanwhile: an entry of the generation before would read as a copy's.
    if (generation != JournalGeneration()) {
        generation = JournalGeneration();
        line = SealJournalEntry(kJournalName, id, text);
        if (line.empty())
            return 0;
    }
    if (!AppendLocked("+" + std::to_string(id) + ":" + line + "\n", "request not sent"))
        return 0;
    // Added only after the line is written, so a request that was refused with 0 never counts as
    // open.
    m_Open.push_back({id, std::move(line)});
    return id;
}

void CExchangeJournal::End(long long id)
{
    // Begin's failure value is accepted here, and an id that is not open writes nothing either.
    if (id == 0)
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = std::find_if(m_Open.begin(), m_Open.end(), [id](const Entry& e) { return e.id == id; });
    if (it == m_Open.end())
        return;
    m_Open.erase(it);
    // With nothing left under way the file is emptied, so no card data outlives its
    // exchange on disk; a kill in between leaves only struck-out lines.
    if (m_Open.empty() && m_Unreadable.empty() && (m_Append.IsOpen() || m_Append.Open(PathLocked(), 0600))
        && m_Append.Truncate()) {
        m_AppendedLines = 0;
        return;
    }
    AppendLocked("-" + std::to_string(id) + "\n", "the exchange stays open on disk and a start after a kill reverses it");
    // With 10 exchanges open the limit is 2020, so the 2021st appended line brings the rewrite.
    // The share for open exchanges keeps a file with many of them from being rewritten too often.
    if (m_AppendedLines > kCompactAfterLines + 2 * static_cast<int>(m_Open.size()))
        CompactLocked();
}

void CExchangeJournal::Load(long long lowestNextId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked(lowestNextId);
}

void CExchangeJournal::LoadLocked(long long lowestNextId)
{
    if (m_Loaded)
        return;
    m_NextId = std::max(m_NextId, lowestNextId);
    // Tried again at the next use when unreadable; the file is never written over meanwhile.
    m_Loaded = ReadJournalLines(PathLocked(), kJournalName,
                                [this](const std::string& line, bool terminated) { ReadLineLocked(line, terminated); });
    if (!m_Loaded)
        return;
    int unreadable = static_cast<int>(m_Unreadable.size());
    int earlier = 0;
    std::set<long long> ids;
    std::set<std::string> unplaced;
    std::vector<Entry> open;
    // ReadLineLocked has already removed the struck-out exchanges, so what is left in m_Open was
    // under way when the file was last written. Entries that pass every test are collected in
    // open, in file order.
    for (Entry& entry : m_Open) {
        CTransactionRecord record;
        std::string plain;
        const EJournalEntry kind = OpenJournalEntry(kJournalName, entry.id, entry.line, plain);
        const bool parsed = kind != EJournalEntry::kUnreadable && ParseJournalRecord(plain, record);
        // One that does not open in its place is kept aside as it is and reported, never reversed from.
        if (!parsed || kind == EJournalEntry::kEarlierGeneration) {
            // Put back in its original line form, because CompactLocked writes these lines out
            // unchanged.
            m_Unreadable.push_back("+" + std::to_string(entry.id) + ":" + entry.line);
            if (!parsed) {
                ++unreadable;
            } else {
                ++earlier;
                GetTrafficLog().LogForOperator(
                    "Exchange Journal entry %lld is from an earlier copy of the journal - kept, not "
                    "reversed: %s",
                    entry.id, JournalEntryDetails(record).c_str());
            }
            continue;
        }
        // An entry of the earlier form is not tied to its id: the same sealed text under
        // two ids is one exchange.
        if (!ids.insert(entry.id).second
            || (kind == EJournalEntry::kEarlierForm && !unplaced.insert(entry.line).second)) {
            GetTrafficLog().LogForOperator("Exchange Journal holds exchange %lld twice - the second entry dropped: %s",
                                           entry.id, JournalEntryDetails(record).c_str());
            continue;
        }
        // The id travels with the record, so that whoever settles it can pass it to End.
        record.m_ExchangeId = entry.id;
        m_Interrupted.push_back(record);
        // Kept in the present form (an earlier one kept the whole request, or no place).
        if (kind == EJournalEntry::kEarlierForm) {
            const std::string line = SealJournalEntry(kJournalName, entry.id, SerializeJournalRecord(record));
            // If the sealing fails, the old line stays, so the exchange is not lost from the file.
            if (!line.empty())
                entry.line = line;
        }
        open.push_back(entry);
    }
    m_Open.swap(open);
    if (unreadable > 0)
        GetTrafficLog().LogForOperator("Exchange Journal holds %d unreadable entries - kept", unreadable);
    if (earlier > 0)
        GetTrafficLog().LogForOperator("Exchange Journal holds %d entries of an earlier copy - kept, not reversed",
                                       earlier);
    if (!m_Interrupted.empty())
        GetTrafficLog().LogReserved("Exchange Journal holds %d exchanges left under way",
                                    static_cast<int>(m_Interrupted.size()));
    // Writes the sorted result back: struck-out and duplicate entries disappear, and the lines set
    // aside come first.
    CompactLocked();
}

void CExchangeJournal::ReadLineLocked(const std::string& line, bool terminated)
{
    // A kill can cut the last write short (its request had not gone out yet), and what
    // cannot be read whole is never taken for an entry: it is kept aside, marked.
    if (!terminated) {
        // The rewrite ends this line with a newline, after which only the mark shows that it was
        // cut.
        m_Unreadable.push_back(kCutLineMark + line);
        GetTrafficLog().LogForOperator(
            "Exchange Journal entry cut short (no final newline) - kept aside, not reversed");
        return;
    }
    const std::size_t colon = line.find(':');
    long long id = 0;
    const bool begin = line[0] == '+' && colon != std::string::npos && colon + 1 < line.size();
    // For "+12:abc" the colon is at 3, so the two characters "12" are read as the id. "+12:" has
    // no record, and "-12:abc" has text after its number; both are set aside.
    if ((line[0] != '+' && line[0] != '-')
        || !ReadId(line.substr(1, begin ? colon - 1 : std::string::npos), id) || (line[0] == '+' && !begin)) {
        m_Unreadable.push_back(line);
        return;
    }
    // Struck-out ids count too: a file holding only "+7:..." and "-7" makes 8 the next id.
    m_NextId = std::max(m_NextId, id + 1);
    if (begin)
        m_Open.push_back({id, line.substr(colon + 1)});
    else
        m_Open.erase(std::remove_if(m_Open.begin(), m_Open.end(), [id](const Entry& e) { return e.id == id; }),
                     m_Open.end());
}

bool CExchangeJournal::AppendLocked(const std::string& text, const char* unwritten)
{
    const std::string path = PathLocked();
    if ((m_Append.IsOpen() || m_Append.Open(path, 0600)) && m_Append.Write(text.data(), text.size())) {
        ++m_AppendedLines;
        return true;
    }
    // Closed after a failure, so the next append opens the path afresh.
    m_Append.Close();
    GetTrafficLog().LogReserved("Unable to write Exchange Journal - %s - %s", path.c_str(), unwritten);
    return false;
}

bool CExchangeJournal::CompactLocked()
{
    // Before a successful load the memory does not hold what is in the file, and a rewrite would
    // erase it.
    if (!m_Loaded)
        return false;
    std::string text;
    for (const std::string& line : m_Unreadable)
        text += line + "\n";
    for (const Entry& entry : m_Open)
        text += "+" + std::to_string(entry.id) + ":" + entry.line + "\n";
    const std::string path = PathLocked();
    // The appends go on in the file that replaces this one.
    m_Append.Close();
    if (!platform::WriteFileAtomic(path, text, 0600)) {
        GetTrafficLog().LogReserved("Unable to write Exchange Journal - %s - the file keeps its lines as they were",
                                    path.c_str());
        return false;
    }
    m_AppendedLines = 0;
    return true;
}

bool CExchangeJournal::Reseal()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked();
    if (!m_Loaded)
        return false;
    for (Entry& entry : m_Open) {
        std::string plain;
        // An entry of an earlier generation is not skipped, since that is what open entries become
        // once the generation moves on; one that does not open keeps its line.
        if (OpenJournalEntry(kJournalName, entry.id, entry.line, plain) == EJournalEntry::kUnreadable)
            continue;
        const std::string line = SealJournalEntry(kJournalName, entry.id, plain);
        CAtRestCipher::Wipe(plain);
        // Stops before the rewrite, so the file still holds the previous lines.
        if (line.empty())
            return false;
        entry.line = line;
    }
    return CompactLocked();
}

// Answers from memory without loading the file, as OpenCount and TakeInterrupted do, so before the
// load nothing appears open.
bool CExchangeJournal::IsOpen(long long id)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return id != 0 && std::any_of(m_Open.begin(), m_Open.end(), [id](const Entry& e) { return e.id == id; });
}

std::vector<CTransactionRecord> CExchangeJournal::TakeInterrupted()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<CTransactionRecord> taken;
    // The swap empties the member, so a second call gets nothing. The exchanges stay in m_Open
    // until End.
    taken.swap(m_Interrupted);
    return taken;
}

int CExchangeJournal::OpenCount()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(m_Open.size());
}

void CExchangeJournal::Reset()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Open.clear();
    m_Unreadable.clear();
    m_Interrupted.clear();
    m_Append.Close();
    m_AppendedLines = 0;
    m_NextId = 1;
    // The next Begin, Load or Reseal reads the file again, as a new process would.
    m_Loaded = false;
    ForgetJournalGeneration();
}
