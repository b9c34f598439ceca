/*
 * Stores transaction records in a list in order of arrival, with a hash index from each key to the
 * first record that holds it. One mutex guards the list, the index and the key counter; a second
 * guards the answer events, and the two are never held together. A record enters through Add, is
 * replaced by Update, which may wake the connection waiting for it, and leaves through Remove,
 * PopHead or Clear. The index holds list iterators, which stay valid while other records come and
 * go.
 */
#include "server/queue/CTransactionTable.h"

#include <algorithm>

std::atomic<bool> CTransactionTable::s_WakeupsEnabled{true};

namespace {

// The states a connection's response delivery turns into an answer.
bool IsAnsweredState(int state)
{
    switch (state) {
    case CTransactionRecord::StateCancelled:
    case CTransactionRecord::StateHostTimeout:
    case CTransactionRecord::StateFailed:
    case CTransactionRecord::StateNotDispatched:
    case CTransactionRecord::StateResponseReceived:
        return true;
    default:
        return false;
    }
}

} // namespace

void CTransactionTable::Add(CTransactionRecord& record)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (++m_KeyCounter > kLastKey)
        m_KeyCounter = 1;
    // The key goes into the caller's record before the copy is made, so both carry it.
    record.m_Key = m_KeyCounter;
    m_Records.push_back(record);
    // try_emplace leaves an existing slot alone. If an old record still holds key 1 when the
    // counter wraps, the new record 1 is only counted as shadowed, and lookups go on finding the
    // old one.
    if (!m_Index.try_emplace(record.m_Key, Slot{std::prev(m_Records.end()), ++m_NextOrder}).second)
        ++m_Shadowed;
    m_RecordCount.fetch_add(1);
    if (WakeupsEnabled())
        m_AddedEvent.Set();
}

void CTransactionTable::SnapshotAll(CTransactionRecordList& records)
{
    records.clear();
    std::lock_guard<std::mutex> guard(m_Lock);
    records = m_Records;
}

void CTransactionTable::SnapshotWhere(const std::function<bool(const CTransactionRecord&)>& test,
                                      CTransactionRecordList& records)
{
    records.clear();
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const CTransactionRecord& record : m_Records)
        if (test(record))
            records.push_back(record);
}

CTransactionRecordList::iterator CTransactionTable::FindFirst(int key)
{
    const auto slot = m_Index.find(key);
    return slot == m_Index.end() ? m_Records.end() : slot->second.at;
}

// Takes the record out of the list and the index.
void CTransactionTable::Forget(CTransactionRecordList::iterator at)
{
    const auto slot = m_Index.find(at->m_Key);
    // The slot may belong to another record with the same key, so the position is compared as well
    // before the slot is dropped.
    const bool indexed = slot != m_Index.end() && slot->second.at == at;
    if (indexed)
        m_Index.erase(slot);
    m_Records.erase(at);
    // A shadowed twin becomes its key's first record, or the index was off.
    if (!indexed || m_Shadowed > 0)
        RebuildIndex();
}

void CTransactionTable::RebuildIndex()
{
    m_Index.clear();
    m_Shadowed = 0;
    m_NextOrder = 0;
    for (auto at = m_Records.begin(); at != m_Records.end(); ++at)
        if (!m_Index.try_emplace(at->m_Key, Slot{at, ++m_NextOrder}).second)
            ++m_Shadowed;
}

void CTransactionTable::SnapshotByKeys(const std::vector<int>& keys, CTransactionRecordList& records)
{
    records.clear();
    if (keys.empty())
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    // With keys {7, 3, 7} and record 3 added before record 7, the result is 3, 7, 7.
    if (m_Shadowed == 0) {
        // Every key has one record: one copy per array entry that names a present key,
        // in table order (the walk below gives the same).
        std::vector<Slot> found;
        found.reserve(keys.size());
        for (int key : keys) {
            const auto slot = m_Index.find(key);
            if (slot != m_Index.end())
                found.push_back(slot->second);
        }
        // The slots were collected in the order of the caller's array; sorting by order brings
        // them back into table order.
        std::sort(found.begin(), found.end(), [](const Slot& a, const Slot& b) { return a.order < b.order; });
        for (const Slot& slot : found)
            records.push_back(*slot.at);
        return;
    }
    for (const CTransactionRecord& stored : m_Records) {
        for (int key : keys) {
            if (key != stored.m_Key)
                continue;
            records.push_back(stored);
            // The limit counts copies, not distinct keys: for {1} with two records under key 1,
            // only the older one is returned.
            if (records.size() >= keys.size())
                return;
        }
    }
}

bool CTransactionTable::Update(int key, const CTransactionRecord& record)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const auto it = FindFirst(key);
        if (it == m_Records.end())
            return false;
        *it = record;
        // The copy can bring a different key with it, and the index would then still list the
        // record under the old one.
        if (it->m_Key != key)
            RebuildIndex();
    }
    // Signalled after the table lock is released, so a woken connection does not find it still
    // held by this call. The label comes from the caller's record, which now equals the stored
    // one.
    if (IsAnsweredState(record.m_State))
        SignalAnswer(record.m_ConnectionLabel);
    return true;
}

void CTransactionTable::RegisterAnswerEvent(const std::string& connectionLabel, platform::Event* event)
{
    std::lock_guard<std::mutex> guard(m_WaiterLock);
    m_AnswerEvents[connectionLabel] = event;
}

void CTransactionTable::UnregisterAnswerEvent(const std::string& connectionLabel)
{
    std::lock_guard<std::mutex> guard(m_WaiterLock);
    m_AnswerEvents.erase(connectionLabel);
}

void CTransactionTable::SignalAnswer(const std::string& connectionLabel)
{
    if (!WakeupsEnabled())
        return;
    // Set under the lock: the connection unregisters before its event goes away.
    std::lock_guard<std::mutex> guard(m_WaiterLock);
    auto it = m_AnswerEvents.find(connectionLabel);
    if (it != m_AnswerEvents.end())
        it->second->Set();
}

bool CTransactionTable::Remove(int key, CTransactionRecord* removed)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = FindFirst(key);
    if (it == m_Records.end())
        return false;
    if (removed != nullptr)
        *removed = std::move(*it);
    // The moved-from record no longer holds its key.
    it->m_Key = key;
    Forget(it);
    m_RecordCount.fetch_sub(1);
    return true;
}

void CTransactionTable::Clear()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Records.clear();
    m_Index.clear();
    m_Shadowed = 0;
    // The order counter is not reset; only the relation between order values matters, so a higher
    // start does no harm.
    m_RecordCount.store(0);
}

bool CTransactionTable::Find(int key, CTransactionRecord& record)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = FindFirst(key);
    if (it == m_Records.end())
        return false;
    record = *it;
    return true;
}

bool CTransactionTable::PopHead(CTransactionRecord& record)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Records.empty())
        return false;
    record = m_Records.front();
    Forget(m_Records.begin());
    m_RecordCount.fetch_sub(1);
    return true;
}
