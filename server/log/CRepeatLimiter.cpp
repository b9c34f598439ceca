#include "server/log/CRepeatLimiter.h"

#include "platform/Clock.h"

CRepeatLimiter::CRepeatLimiter(int allowedPerWindow, int allowedInAll, int windowMs, std::size_t maxKeys,
                               Clock clock)
    : m_AllowedPerWindow(allowedPerWindow), m_AllowedInAll(allowedInAll), m_WindowMs(windowMs), m_MaxKeys(maxKeys),
      m_Clock(std::move(clock))
{
    m_AllStart = Now();
    m_SummaryStart = m_AllStart;
}

uint64_t CRepeatLimiter::Now() const
{
    return m_Clock ? m_Clock() : platform::TickCount();
}

const std::string& CRepeatLimiter::KeyFor(const std::string& key)
{
    if (m_Windows.count(key) != 0 || m_Windows.size() < m_MaxKeys)
        return key;
    return m_Other;
}

bool CRepeatLimiter::Allow(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const uint64_t now = Now();
    const std::string& k = KeyFor(key);
    auto found = m_Windows.find(k);
    if (found == m_Windows.end())
        found = m_Windows.emplace(k, Window{now, 0, 0, 0}).first;
    Window& w = found->second;
    // A window with nothing held back simply starts again; one with a count waits
    // for TakeDue to report it.
    if (now - w.start >= static_cast<uint64_t>(m_WindowMs) && w.heldBack == 0)
        w = Window{now, 0, 0, 0};
    if (now - m_AllStart >= static_cast<uint64_t>(m_WindowMs)) {
        m_AllStart = now;
        m_AllAllowed = 0;
    }
    if (w.allowed >= m_AllowedPerWindow || m_AllAllowed >= m_AllowedInAll)
        return false;
    ++w.allowed;
    ++m_AllAllowed;
    return true;
}

void CRepeatLimiter::CountHeldBack(const std::string& key, long lines)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const std::string& k = KeyFor(key);
    auto found = m_Windows.find(k);
    // A held-back item may outlive its window: its later lines go into a new one.
    if (found == m_Windows.end())
        found = m_Windows.emplace(k, Window{Now(), 0, 0, 0}).first;
    ++found->second.heldBack;
    found->second.lines += lines;
}

std::vector<CRepeatLimiter::Summary> CRepeatLimiter::TakeDue(bool everything)
{
    std::vector<Summary> due;
    std::lock_guard<std::mutex> guard(m_Lock);
    const uint64_t now = Now();
    // Keys' windows end at their own times: the summaries are bounded per window of
    // the limiter's own, the first few each with a line, the rest one line between
    // them once that window has ended.
    const bool newWindow = now - m_SummaryStart >= static_cast<uint64_t>(m_WindowMs);
    if (newWindow || everything) {
        if (m_Rest.heldBack > 0)
            due.push_back(Summary{m_Other, m_Rest.heldBack, m_Rest.lines});
        m_Rest = Summary{};
        m_SummaryStart = now;
        m_SummariesGiven = 0;
    }
    for (auto it = m_Windows.begin(); it != m_Windows.end();) {
        Window& w = it->second;
        const bool ended = now - w.start >= static_cast<uint64_t>(m_WindowMs);
        if (!ended && !everything) {
            ++it;
            continue;
        }
        if (w.heldBack > 0) {
            if (m_SummariesGiven < kSummariesAtOnce - 1) {
                due.push_back(Summary{it->first, w.heldBack, w.lines});
                ++m_SummariesGiven;
            } else {
                m_Rest.heldBack += w.heldBack;
                m_Rest.lines += w.lines;
            }
        }
        // Ended windows are forgotten, so the keys followed are only the recent ones.
        it = m_Windows.erase(it);
    }
    if (everything && m_Rest.heldBack > 0) {
        due.push_back(Summary{m_Other, m_Rest.heldBack, m_Rest.lines});
        m_Rest = Summary{};
    }
    return due;
}
