#include "server/reversal/CExchangeJournal.h"

#include <algorithm>
#include <charconv>

#include "platform/Files.h"
#include "server/log/CTrafficLog.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/JournalFile.h"

namespace {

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
    // The encryption is the slow part; it keeps nobody else waiting.
    std::string line = SealJournalEntry(kJournalName, CReversalJournal::Serialize(request));
    if (line.empty()) {
        GetTrafficLog().Log("Unable to encrypt Exchange Journal entry - %s", request.m_ConnectionLabel.c_str());
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    LoadLocked();
    if (!m_Loaded)
        return 0;
    const long long id = m_NextId++;
    if (!AppendLocked("+" + std::to_string(id) + ":" + line + "\n"))
        return 0;
    m_Open.push_back({id, std::move(line)});
    return id;
}

void CExchangeJournal::End(long long id)
{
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
    AppendLocked("-" + std::to_string(id) + "\n");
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
    for (const Entry& entry : m_Open) {
        CTransactionRecord record;
        std::string plain;
        // One that does not open is kept aside as it is and reported, never reversed from.
        if (!OpenJournalEntry(kJournalName, entry.line, plain) || !CReversalJournal::Parse(plain, record)) {
            m_Unreadable.push_back("+" + std::to_string(entry.id) + ":" + entry.line);
            continue;
        }
        record.m_ExchangeId = entry.id;
        m_Interrupted.push_back(record);
    }
    // Kept in the present form (an earlier one kept the whole request).
    for (Entry& entry : m_Open)
        for (const CTransactionRecord& record : m_Interrupted)
            if (record.m_ExchangeId == entry.id) {
                const std::string line = SealJournalEntry(kJournalName, CReversalJournal::Serialize(record));
                if (!line.empty())
                    entry.line = line;
            }
    m_Open.erase(std::remove_if(m_Open.begin(), m_Open.end(),
                                [this](const Entry& e) {
                                    return std::none_of(m_Interrupted.begin(), m_Interrupted.end(),
                                                        [&e](const CTransactionRecord& r) { return r.m_ExchangeId == e.id; });
                                }),
                 m_Open.end());
    if (!m_Unreadable.empty())
        GetTrafficLog().Log("Exchange Journal holds %d unreadable entries - kept", static_cast<int>(m_Unreadable.size()));
    if (!m_Interrupted.empty())
        GetTrafficLog().Log("Exchange Journal holds %d exchanges left under way", static_cast<int>(m_Interrupted.size()));
    CompactLocked();
}

void CExchangeJournal::ReadLineLocked(const std::string& line, bool terminated)
{
    // A kill can cut the last write short; its request had not gone out yet.
    if (!terminated)
        return;
    const std::size_t colon = line.find(':');
    long long id = 0;
    const bool begin = line[0] == '+' && colon != std::string::npos && colon + 1 < line.size();
    if ((line[0] != '+' && line[0] != '-')
        || !ReadId(line.substr(1, begin ? colon - 1 : std::string::npos), id) || (line[0] == '+' && !begin)) {
        m_Unreadable.push_back(line);
        return;
    }
    m_NextId = std::max(m_NextId, id + 1);
    if (begin)
        m_Open.push_back({id, line.substr(colon + 1)});
    else
        m_Open.erase(std::remove_if(m_Open.begin(), m_Open.end(), [id](const Entry& e) { return e.id == id; }),
                     m_Open.end());
}

bool CExchangeJournal::AppendLocked(const std::string& text)
{
    const std::string path = PathLocked();
    if ((m_Append.IsOpen() || m_Append.Open(path, 0600)) && m_Append.Write(text.data(), text.size())) {
        ++m_AppendedLines;
        return true;
    }
    m_Append.Close();
    GetTrafficLog().Log("Unable to write Exchange Journal - %s", path.c_str());
    return false;
}

void CExchangeJournal::CompactLocked()
{
    if (!m_Loaded)
        return;
    std::string text;
    for (const std::string& line : m_Unreadable)
        text += line + "\n";
    for (const Entry& entry : m_Open)
        text += "+" + std::to_string(entry.id) + ":" + entry.line + "\n";
    const std::string path = PathLocked();
    // The appends go on in the file that replaces this one.
    m_Append.Close();
    if (!platform::WriteFileAtomic(path, text, 0600)) {
        GetTrafficLog().Log("Unable to write Exchange Journal - %s", path.c_str());
        return;
    }
    m_AppendedLines = 0;
}

std::vector<CTransactionRecord> CExchangeJournal::TakeInterrupted()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<CTransactionRecord> taken;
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
    m_Loaded = false;
}
