/*
 * Keeps a bounded, newest-first list of stamped rows and one caption, both guarded by m_Lock.
 * AddLine formats its row before AddRow takes the lock, and readers get copies they can use after
 * it is released.
 */
#include "shell/CTrafficList.h"

#include "platform/Clock.h"

std::string CTrafficList::RowText(const std::string& message, const std::tm& localTime)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%m/%d/%y %H:%M:%S] ", &localTime);
    return stamp + message;
}

void CTrafficList::AddLine(const std::string& message)
{
    AddRow(RowText(message, platform::LocalTime()));
}

void CTrafficList::AddRow(const std::string& row)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Rows.insert(m_Rows.begin(), row);
    // From 25 rows, 26 additions make 51, and resize then drops the oldest 26.
    if (m_Rows.size() > kMaxRows)
        m_Rows.resize(kKeptRows);
}

std::vector<std::string> CTrafficList::Rows() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Rows;
}

std::size_t CTrafficList::RowCount() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Rows.size();
}

void CTrafficList::SetCaption(const std::string& caption)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Caption = caption;
}

std::string CTrafficList::Caption() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Caption;
}
