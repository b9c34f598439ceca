/*
 * Passes log lines from callers to the writer through two lists, with one lock guarding the
 * pending lines and the closed flag.
 */
#include "server/log/CLogQueue.h"

bool CLogQueue::AddLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Closed)
        return false;
    m_PendingLines.push_back(line);
    return true;
}

void CLogQueue::Swap()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Appending keeps lines still in the swap list ahead of newer ones.
    for (auto& line : m_PendingLines)
        m_SwapLines.push_back(std::move(line));
    m_PendingLines.clear();
}

void CLogQueue::Close()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Closed = true;
}
