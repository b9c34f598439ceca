#pragma once
// The logger's queue: callers append finished lines under a short lock; the writer
// moves them all out in one locked step.

#include <mutex>
#include <string>
#include <vector>

class CLogQueue {
public:
    CLogQueue() = default;
    virtual ~CLogQueue() = default;
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // false (nothing queued) once the queue is closed.
    virtual bool AddLine(const std::string& line);
    // Moves every pending line, in order, to the swap lines.
    void Swap();
    // Refuses every later line, so a line is either written by the final pass or its
    // caller is told it was not queued.
    void Close();

protected:
    std::mutex m_Lock;
    std::vector<std::string> m_PendingLines;
    bool m_Closed = false;
    // Touched only by the writer thread.
    std::vector<std::string> m_SwapLines;
};
