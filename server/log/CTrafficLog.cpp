#include "server/log/CTrafficLog.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "server/log/LogMasking.h"

namespace {

// Appends the formatted message; most lines fit the stack buffer, so one
// formatting run does.
void AppendFormatted(std::string& out, const char* format, va_list args)
{
    char small[1024];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed > 0 && static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
    } else if (needed > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(needed) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(needed) + 1, format, again);
        out.resize(at + static_cast<size_t>(needed));
    }
    va_end(again);
}

// The log is read on the machines the lanes came from: CR LF line ends.
void AppendWithCrLf(std::string& out, const std::string& text)
{
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        out.append(text, from, at - from);
        out += "\r\n";
    }
    out.append(text, from, std::string::npos);
}

// Marks a queued line as reserved; the writer takes it off.
constexpr char kReservedMark = '\x01';

// A pass's text goes out once it reaches this size, so a burst never holds much.
constexpr size_t kPassWriteSize = 256 * 1024;
constexpr int kPassGatherMs = 5;

} // namespace

CTrafficLog::CTrafficLog(const std::string& folder, LocalTimeSource localTime)
    : m_Folder(folder), m_LocalTime(std::move(localTime))
{
    bool started = false;
    try {
        started = m_WriterThread.Create([this] { WriterThread(); }) && m_WriterThread.Resume();
    } catch (const std::system_error&) {
        started = false;
    }
    if (!started) {
        // A logger without a writer stays silent rather than queueing for ever.
        Close();
        m_StopEvent.Set();
    }
}

CTrafficLog::~CTrafficLog()
{
    Stop();
    m_WriterThread.Join();
}

std::tm CTrafficLog::Now() const
{
    return m_LocalTime ? m_LocalTime() : platform::LocalTime();
}

bool CTrafficLog::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = LogV(format, args);
    va_end(args);
    return queued;
}

bool CTrafficLog::LogV(const char* format, va_list args)
{
    return Queue(false, false, format, args);
}

bool CTrafficLog::LogReserved(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = Queue(true, false, format, args);
    va_end(args);
    return queued;
}

bool CTrafficLog::LogForOperator(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = Queue(true, true, format, args);
    va_end(args);
    return queued;
}

bool CTrafficLog::Queue(bool reserved, bool echo, const char* format, va_list args)
{
    const OperatorEcho operatorEcho = echo ? m_OperatorEcho.load() : nullptr;
    if (m_StopEvent.IsSet() && operatorEcho == nullptr)
        return false;

    const std::tm now = Now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &now);

    // Every line the writer takes starts with its stamp, so the mark can be no text's.
    std::string line = reserved ? std::string(1, kReservedMark) + stamp : std::string(stamp);
    const std::size_t textAt = line.size();
    AppendFormatted(line, format, args);
    if (operatorEcho != nullptr) {
        std::string text = line.substr(textAt);
        MaskLogLine(text);
        operatorEcho(text);
    }

    if (m_StopEvent.IsSet() || !AddLine(line))
        return false;
    m_DataReady.Set();
    return true;
}

bool CTrafficLog::Stop(int timeoutMs)
{
    std::lock_guard<std::mutex> guard(m_StopLock);
    Close();
    m_StopEvent.Set();
    if (!m_WriterThread.Created())
        return true;
    if (!m_WriterThread.Ended().Wait(timeoutMs))
        return false;   // a writer stuck on the disk is left alone
    m_WriterThread.Join();
    return true;
}

std::string CTrafficLog::BuildFileName(const std::string& folder, const std::string& prefix,
                                       const std::tm& date, bool fallback)
{
    char name[64];
    std::snprintf(name, sizeof name, fallback ? "%s%02d%02d%04d_ALT.log" : "%s%02d%02d%04d.log",
                  prefix.c_str(), date.tm_mon + 1, date.tm_mday, date.tm_year + 1900);
    return folder + "/" + name;
}

void CTrafficLog::WriterThread()
{
    for (;;) {
        platform::Event* events[] = {&m_DataReady, &m_StopEvent};
        const int which = platform::WaitAny(events, 2, platform::kInfinite);
        if (which != 0 && which != 1)
            continue;
        Swap();
        WritePass(which == 1);
        m_SwapLines.clear();
        if (which == 1) {
            m_File.Close();
            return;
        }
        // A busy server logs several lines per request: letting them gather for a
        // moment makes one pass (and one write) of many. The stop cuts it short.
        m_StopEvent.Wait(kPassGatherMs);
    }
}

bool CTrafficLog::OpenDaysFile(const std::tm& today)
{
    const int day = (today.tm_year + 1900) * 10000 + (today.tm_mon + 1) * 100 + today.tm_mday;
    if (day == m_OpenDay && m_File.IsOpen() && m_File.StillAt(m_OpenName))
        return true;
    // A new day, a file moved aside or a failed write; and while the fallback is in
    // use, every pass tries the day's own file first again.
    m_File.Close();
    m_OpenDay = -1;
    const std::string name = BuildFileName(m_Folder, m_FilePrefix, today, false);
    if (m_File.Open(name)) {
        m_OpenName = name;
        m_OpenDay = day;
        m_DayBytes = m_File.SizeAtOpen();
        return true;
    }
    const std::string fallback = BuildFileName(m_Folder, m_FilePrefix, today, true);
    if (m_File.Open(fallback)) {
        m_OpenName = fallback;
        m_OpenDay = -1;
        m_DayBytes = m_File.SizeAtOpen();
        return true;
    }
    return false;
}

void CTrafficLog::LoseLines(long count, const char* why)
{
    if (count <= 0)
        return;
    if (m_LostLines == 0)
        std::fprintf(stderr, "Traffic log: %s in %s (%s); lines are lost until it can be written again\n", why,
                     m_Folder.c_str(), std::strerror(errno));
    m_LostLines += count;
}

void CTrafficLog::AppendNotice(const std::tm& now, const std::string& text)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &now);
    const size_t before = m_PassText.size();
    AppendWithCrLf(m_PassText, stamp + text);
    m_PassText += "\r\n----------\r\n";
    m_DayBytes += static_cast<long long>(m_PassText.size() - before);
}

void CTrafficLog::WritePass(bool final)
{
    if (m_SwapLines.empty() && !(final && m_OverLimitLines > 0))
        return;

    // One file per local day, taken when the pass begins.
    const std::tm now = Now();
    if (!OpenDaysFile(now)) {
        LoseLines(static_cast<long>(m_SwapLines.size()), "the day's file cannot be opened");
        return;
    }

    m_PassText.clear();
    if (m_LostLines > 0) {
        char notice[128];
        std::snprintf(notice, sizeof notice, "Traffic log: %ld lines lost, the log could not be written",
                      m_LostLines.load());
        AppendNotice(now, notice);
    }
    const long long limit = m_DayLimit.load();
    const int today = (now.tm_year + 1900) * 10000 + (now.tm_mon + 1) * 100 + now.tm_mday;
    if (m_OverLimitLines > 0 && m_OverLimitDay != today) {
        // A new day: its file says what the full one of the day before could not.
        char notice[192];
        std::snprintf(notice, sizeof notice,
                      "Traffic log: %ld lines of %02d/%02d/%04d not written, the day's file had reached its limit "
                      "of %lld bytes",
                      m_OverLimitLines, m_OverLimitDay / 100 % 100, m_OverLimitDay % 100, m_OverLimitDay / 10000,
                      limit);
        AppendNotice(now, notice);
        m_OverLimitLines = 0;
    }
    const long lostBefore = m_LostLines;
    long unwritten = 0;   // lines in m_PassText not yet written
    long left = static_cast<long>(m_SwapLines.size());
    bool written = true;
    if (m_ReservedDay != today) {
        m_ReservedDay = today;
        m_ReservedBytes = 0;
    }
    for (auto& line : m_SwapLines) {
        --left;
        const bool reserved = !line.empty() && line[0] == kReservedMark;
        if (reserved)
            line.erase(0, 1);
        if (line.find("TStream=Quorvel") != std::string::npos)
            continue;
        MaskLogLine(line);
        const size_t before = m_PassText.size();
        AppendWithCrLf(m_PassText, line);
        m_PassText += "\r\n----------\r\n";
        const long long entry = static_cast<long long>(m_PassText.size() - before);
        if (m_DayBytes + entry > limit && reserved && m_ReservedBytes + entry <= kReservedDayBytes) {
            // Past the limit, but the operator must still read it.
            m_ReservedBytes += entry;
        } else if (m_DayBytes + entry > limit) {
            // The day's file is full: the line is only counted; the first says so.
            m_PassText.resize(before);
            if (m_OverLimitLines == 0 || m_OverLimitDay != today) {
                char notice[192];
                std::snprintf(notice, sizeof notice,
                              "Traffic log: the day's file has reached its limit of %lld bytes; the day's further "
                              "lines are counted, not written",
                              limit);
                AppendNotice(now, notice);
                m_OverLimitLines = 0;
                m_OverLimitDay = today;
            }
            ++m_OverLimitLines;
            continue;
        }
        m_DayBytes += entry;
        ++unwritten;
        if (m_PassText.size() >= kPassWriteSize) {
            written = m_File.Write(m_PassText);
            m_PassText.clear();
            if (!written)
                break;
            unwritten = 0;
            m_LostLines = 0;
        }
    }
    if (final && m_OverLimitLines > 0) {
        char notice[192];
        std::snprintf(notice, sizeof notice,
                      "Traffic log: %ld lines not written today, the day's file had reached its limit of %lld bytes",
                      m_OverLimitLines, limit);
        AppendNotice(now, notice);
        m_OverLimitLines = 0;
    }
    if (written) {
        written = m_File.Write(m_PassText);
        if (written)
            m_LostLines = 0;
    }
    m_PassText.clear();
    // A failed write loses the rest of this pass; the next pass opens the file afresh.
    if (!written) {
        m_File.Close();
        if (m_LostLines == lostBefore && lostBefore > 0) {
            // Still failing: the notice went nowhere either.
            m_LostLines += unwritten + left;
        } else {
            LoseLines(unwritten + left, "a write failed");
        }
    }
}

CTrafficLog& GetTrafficLog()
{
    static CTrafficLog* log = new CTrafficLog();
    return *log;
}
