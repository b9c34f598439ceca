#include "server/queue/CTransactionTable.h"

CTransactionTable g_TransactionTable;
CTransactionTable g_ReversalTable;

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
    record.m_Key = m_KeyCounter;
    m_Records.push_back(record);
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

void CTransactionTable::SnapshotByKeys(const std::vector<int>& keys, CTransactionRecordList& records)
{
    records.clear();
    if (keys.empty())
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const CTransactionRecord& stored : m_Records) {
        for (int key : keys) {
            if (key != stored.m_Key)
                continue;
            records.push_back(stored);
            if (records.size() >= keys.size())
                return;
        }
    }
}

bool CTransactionTable::Update(int key, const CTransactionRecord& record)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Records.begin();
        while (it != m_Records.end() && it->m_Key != key)
            ++it;
        if (it == m_Records.end())
            return false;
        *it = record;
    }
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
    for (auto it = m_Records.begin(); it != m_Records.end(); ++it) {
        if (it->m_Key == key) {
            if (removed != nullptr)
                *removed = std::move(*it);
            m_Records.erase(it);
            m_RecordCount.fetch_sub(1);
            return true;
        }
    }
    return false;
}

void CTransactionTable::Clear()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Records.clear();
    m_RecordCount.store(0);
}

bool CTransactionTable::Find(int key, CTransactionRecord& record)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const CTransactionRecord& stored : m_Records) {
        if (stored.m_Key == key) {
            record = stored;
            return true;
        }
    }
    return false;
}

bool CTransactionTable::PopHead(CTransactionRecord& record)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Records.empty())
        return false;
    record = m_Records.front();
    m_Records.pop_front();
    m_RecordCount.fetch_sub(1);
    return true;
}
