#include "server/log/CTrafficLog.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "server/log/LogMasking.h"

namespace {

std::string FormatText(const char* format, va_list args)
{
    va_list sizing;
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (needed <= 0)
        return {};
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

// The log is read on the machines the lanes came from: CR LF line ends.
void AppendWithCrLf(std::string& out, const std::string& text)
{
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
}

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
    if (m_StopEvent.IsSet())
        return false;

    const std::tm now = Now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &now);

    va_list args;
    va_start(args, format);
    std::string line = stamp + FormatText(format, args);
    va_end(args);

    if (!AddLine(line))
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
        WritePass();
        m_SwapLines.clear();
        if (which == 1)
            return;
    }
}

void CTrafficLog::WritePass()
{
    if (m_SwapLines.empty())
        return;

    // One file per local day, taken when the pass begins.
    const std::tm today = Now();
    platform::AppendFile file;
    if (!file.Open(BuildFileName(m_Folder, m_FilePrefix, today, false)) &&
        !file.Open(BuildFileName(m_Folder, m_FilePrefix, today, true)))
        return;

    for (const auto& swapped : m_SwapLines) {
        if (swapped.find("TStream=Quorvel") != std::string::npos)
            continue;
        std::string line = swapped;
        MaskLogLine(line);
        std::string entry;
        AppendWithCrLf(entry, line);
        entry += "\r\n----------\r\n";
        if (!file.Write(entry))
            break;   // the rest of this pass is lost; the next pass tries again
    }
    file.Close();
}

CTrafficLog& GetTrafficLog()
{
    static CTrafficLog* log = new CTrafficLog();
    return *log;
}
