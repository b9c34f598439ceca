#pragma once
// The one traffic log of the process. Callers only queue a line; a writer thread
// appends the queued lines to one file per local day in the log folder.

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "platform/AppendFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/log/CLogQueue.h"

inline constexpr const char* kLogFolder = "QUORVEL_LOGS";
inline constexpr int kLogStopWaitMs = 10000;
// The most one day's file grows to unless the deployment says otherwise.
inline constexpr long long kDefaultLogDayLimitBytes = 256LL * 1024 * 1024;
// Past the day's limit the reserved lines (LogReserved, LogForOperator) are still
// written, up to this much more a day.
inline constexpr long long kReservedDayBytes = 1024 * 1024;

class CTrafficLog : public CLogQueue {
public:
    using LocalTimeSource = std::function<std::tm()>;

    // The folder is relative to the working folder unless absolute; the logger never
    // creates it. The time source serves the entries' time and the file's date.
    explicit CTrafficLog(const std::string& folder = kLogFolder, LocalTimeSource localTime = {});
    // Stops the writer and waits for it to end.
    ~CTrafficLog() override;

    // The format is always a fixed text of the caller; run-time text goes in as an
    // argument. false, queueing nothing, once the logger is stopped.
    bool Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool LogV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // A line written even past the day's limit, from a reserve of its own: what
    // becomes of each reversal.
    bool LogReserved(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A reserved line an operator must act on; it also goes to the operator echo.
    bool LogForOperator(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Where the operator's lines also go (a service's standard error), masked as the
    // file's; none unless set.
    using OperatorEcho = void (*)(const std::string& text);
    void SetOperatorEcho(OperatorEcho echo) { m_OperatorEcho.store(echo); }

    // Refuses further lines, lets the writer write what is queued, and waits at most
    // timeoutMs for it to end; true when it ended. Safe to call more than once.
    bool Stop(int timeoutMs = kLogStopWaitMs);

    // The most a day's file may hold: past it the day's lines are counted, not
    // written, and one line says how many (at the day's end or the stop).
    void SetDayLimit(long long bytes) { m_DayLimit.store(bytes > 0 ? bytes : kDefaultLogDayLimitBytes); }
    long long DayLimit() const { return m_DayLimit.load(); }

    const std::string& Folder() const { return m_Folder; }
    // Lines lost since the last write that worked.
    long LostLines() const { return m_LostLines.load(); }

    // "<folder>/KVTmmddyyyy.log", or "..._ALT.log" for the fallback.
    static std::string BuildFileName(const std::string& folder, const std::string& prefix,
                                     const std::tm& date, bool fallback);

private:
    // Stamps and queues one line; a reserved one is marked for the writer.
    bool Queue(bool reserved, bool echo, const char* format, va_list args) __attribute__((format(printf, 4, 0)));
    void WriterThread();
    void WritePass(bool final);
    // One entry of the logger's own, stamped with the pass's time.
    void AppendNotice(const std::tm& now, const std::string& text);
    // Counts lines that could not be written; the first loss of a run says so on stderr.
    void LoseLines(long count, const char* why);
    // The day's file (or its fallback) open for this pass; false when neither opens.
    bool OpenDaysFile(const std::tm& today);
    std::tm Now() const;

    std::string m_Folder;
    LocalTimeSource m_LocalTime;
    std::mutex m_StopLock;
    platform::Thread m_WriterThread;
    std::string m_FilePrefix = "KVT";
    platform::Event m_DataReady{false, false};
    platform::Event m_StopEvent{true, false};
    // Touched only by the writer thread. The day's file stays open (and locked)
    // from pass to pass; the text of a pass goes out in few writes.
    platform::AppendFile m_File;
    std::string m_OpenName;
    int m_OpenDay = -1;
    std::string m_PassText;
    // Lines lost since the last write that worked; said on stderr once, and in the
    // first entry that can be written again.
    std::atomic<long> m_LostLines{0};
    std::atomic<long long> m_DayLimit{kDefaultLogDayLimitBytes};
    // Touched only by the writer thread: the open file's size, and the lines of the
    // day m_OverLimitDay (yyyymmdd) not written since its file was full.
    long long m_DayBytes = 0;
    long m_OverLimitLines = 0;
    int m_OverLimitDay = -1;
    // Touched only by the writer thread: what reserved lines wrote past the limit on
    // the day m_ReservedDay.
    long long m_ReservedBytes = 0;
    int m_ReservedDay = -1;
    std::atomic<OperatorEcho> m_OperatorEcho{nullptr};
};

// The process's logger, built on first use. It is never destroyed, so a thread that
// logs late in the exit finds it still there; the exit stops it with Stop().
CTrafficLog& GetTrafficLog();
