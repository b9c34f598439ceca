/*
 * Runs CTrafficLog against real files in a temporary folder and compares, mostly byte for byte,
 * what it left there. Log calls hand lines to a writer thread, so a test either calls Stop before
 * reading or polls the file through WaitFor. The clock is passed in as a function that both the
 * calling thread and the writer use, which lets tests fix the time, move to the next day, tell the
 * two threads apart or block the writer. Together the tests cover the entry format, daily naming,
 * size limits, the fallback file, lost lines and the stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/Files.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Converts calendar values to the offsets std::tm uses: years since 1900 and months from zero, so
// March 2019 becomes 119 and 2.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

class TrafficLogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.empty()); }

    // A failed read is not reported, which lets WaitFor poll for a file the writer has yet to
    // create.
    std::string Read(const std::string& name)
    {
        std::string text;
        platform::ReadWholeFile(platform::JoinPath(m_Folder, name), text);
        return text;
    }

    // Waits until the writer has put text into the file (it writes on its own thread).
    bool WaitFor(const std::string& name, const std::string& text)
    {
        // Compares the whole content, so a missing line and an unexpected extra one both run into
        // the five-second timeout.
        return WaitUntil([&] { return Read(name) == text; }, 5000);
    }

    // The returned function holds its own copy of the time, so the writer thread can call it
    // without sharing anything with the test.
    static CTrafficLog::LocalTimeSource Fixed(std::tm t)
    {
        return [t] { return t; };
    }

    // Must stay declared before m_Folder, which is initialised from its path.
    CTempFolder m_Temp{"kvtlog"};
    const std::string m_Folder = m_Temp.Path();
};

TEST_F(TrafficLogTest, WritesStampedEntriesToTheDaysFile)
{
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 9, 5, 3)));
    EXPECT_TRUE(log.Log("Server Startup: %s", "1.0"));
    // Percent signs inside an argument are plain text; the expected entry shows that the finished
    // line is not formatted a second time.
    EXPECT_TRUE(log.Log("%s", "100% sure %s %d"));
    EXPECT_TRUE(log.Log("%s", "two\nlines"));
    EXPECT_TRUE(log.Stop());

    EXPECT_EQ(Read("KVT03072019.log"),
              "[09:05:03]Server Startup: 1.0\r\n----------\r\n"
              "[09:05:03]100% sure %s %d\r\n----------\r\n"
              "[09:05:03]two\r\nlines\r\n----------\r\n");
}

TEST_F(TrafficLogTest, AppendsAndMasksAndSkipsStreamLines)
{
    {
        // The inner scope ends the first logger completely, so the second one has to append to an
        // existing file instead of starting it anew.
        CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 23, 0, 0)));
        log.Log("first");
        log.Stop();
    }
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 23, 0, 1)));
    // This line must leave no trace in the file, while the next one loses only the part between
    // the bytes 0x11 and 0x12, together with those two bytes.
    log.Log("Request %s", "TStream=Quorvel ping");
    log.Log("key %s", "A\x11SECRET\x12Z");
    log.Stop();
    EXPECT_EQ(Read("KVT03072019.log"),
              "[23:00:00]first\r\n----------\r\n"
              "[23:00:01]key AZ\r\n----------\r\n");
}

TEST_F(TrafficLogTest, FileIsNamedByTheDateOfThePassNotOfTheLine)
{
    // The caller's thread sees 23:59:59; the writer thread already sees the next day.
    const auto caller = std::this_thread::get_id();
    // The clock answers by thread: the stamp taken in Log shows 23:59:59 on the 7th, while the
    // file name comes from the writer's time on the 8th.
    CTrafficLog log(m_Folder, [caller] {
        return std::this_thread::get_id() == caller ? MakeTime(2019, 3, 7, 23, 59, 59)
                                                    : MakeTime(2019, 3, 8, 0, 0, 2);
    });
    log.Log("late");
    log.Stop();
    EXPECT_FALSE(fs::exists(fs::path(m_Folder) / "KVT03072019.log"));
    EXPECT_EQ(Read("KVT03082019.log"), "[23:59:59]late\r\n----------\r\n");
}

// A day's file stops growing at its limit: what comes after is counted, and one line
// says how many, in the next day's file or, at the stop, in the full file itself.
TEST_F(TrafficLogTest, ADaysFileStopsAtItsLimitAndSaysHowManyLinesItDidNotWrite)
{
    // Atomic because the writer thread reads it through the clock while the test changes it.
    std::atomic<int> day{7};
    CTrafficLog log(m_Folder, [&day] { return MakeTime(2019, 3, day.load(), 10, 0, 0); });
    const std::string text(100, 'a');
    // 10 bytes of stamp, 100 of text and 14 for the line end, the dashes and their line end.
    const std::string entry = "[10:00:00]" + text + "\r\n----------\r\n";   // 124 bytes
    // One byte short of three entries: two take 248 bytes, and the third would make 372 against a
    // limit of 371. The notice that the limit was reached is written on top of that.
    log.SetDayLimit(3 * 124 - 1);
    const std::string full = "[10:00:00]Traffic log: the day's file has reached its limit of 371 bytes; the day's "
                             "further lines are counted, not written\r\n----------\r\n";
    for (int i = 0; i < 5; ++i)
        log.Log("%s", text.c_str());
    ASSERT_TRUE(WaitFor("KVT03072019.log", entry + entry + full)) << Read("KVT03072019.log");

    day = 8;
    log.Log("%s", text.c_str());
    // Five lines were logged and two were written, which leaves three to report.
    const std::string counted = "[10:00:00]Traffic log: 3 lines of 03/07/2019 not written, the day's file had "
                                "reached its limit of 371 bytes\r\n----------\r\n";
    ASSERT_TRUE(WaitFor("KVT03082019.log", counted + entry)) << Read("KVT03082019.log");
    const size_t firstDay = Read("KVT03072019.log").size();
    for (int i = 0; i < 3; ++i)
        log.Log("%s", text.c_str());
    ASSERT_TRUE(log.Stop());
    // Four lines were logged on the 8th; two fit and two are counted. No further day follows, so
    // the stop writes the count into the full file itself.
    const std::string last = "[10:00:00]Traffic log: 2 lines not written today, the day's file had reached its "
                             "limit of 371 bytes\r\n----------\r\n";
    EXPECT_EQ(Read("KVT03082019.log"), counted + entry + entry + full + last);
    EXPECT_EQ(Read("KVT03072019.log").size(), firstDay);
}

// Global because the echo is a plain function and cannot carry state of its own; the test clears
// it before use.
std::vector<std::string> g_Echoed;
void Echo(const std::string& text)
{
    g_Echoed.push_back(text);
}

// Past the day's limit the reserved lines are still written, from a reserve of their
// own that is bounded too; the count of the next day names only the lines not written.
// The operator's lines also go to the echo, masked as in the file.
TEST_F(TrafficLogTest, ReservedLinesAreWrittenPastTheLimitFromABoundedReserve)
{
    std::atomic<int> day{7};
    CTrafficLog log(m_Folder, [&day] { return MakeTime(2019, 3, day.load(), 10, 0, 0); });
    const std::string text(100, 'a');
    const std::string entry = "[10:00:00]" + text + "\r\n----------\r\n"; // 124 bytes
    log.SetDayLimit(3 * 124 - 1);
    g_Echoed.clear();
    log.SetOperatorEcho(&Echo);
    for (int i = 0; i < 5; ++i)
        log.Log("%s", text.c_str());
    log.LogReserved("Adding Reversal %s", "R1");
    // The account number must be masked down to its last four digits, both in the file and in the
    // echo.
    log.LogForOperator("Reversal GIVEN UP Acct:%s", "6035710012345678");
    const std::string full = "[10:00:00]Traffic log: the day's file has reached its limit of 371 bytes; the day's "
                             "further lines are counted, not written\r\n----------\r\n";
    const std::string reserved = "[10:00:00]Adding Reversal R1\r\n----------\r\n"
                                 "[10:00:00]Reversal GIVEN UP Acct:XXXXXXXXXXXX5678\r\n----------\r\n";
    ASSERT_TRUE(WaitFor("KVT03072019.log", entry + entry + full + reserved)) << Read("KVT03072019.log");
    // Exactly one element: the LogReserved line goes to the file but not to the operator.
    EXPECT_EQ(g_Echoed, std::vector<std::string>{"Reversal GIVEN UP Acct:XXXXXXXXXXXX5678"});

    // The reserve has its bound: what goes beyond it is counted with the rest.
    const std::string reservedLine(200, 'r');
    // Stamp, text and trailer again: 10 + 200 + 14 = 224 bytes for each reserved entry.
    const long long reservedEntry = static_cast<long long>(10 + reservedLine.size() + 14);
    // The two reserved lines above have already used part of the reserve. Dividing the rest by the
    // entry size rounds down to the number of whole entries that still fit.
    const int fitting = static_cast<int>((kReservedDayBytes - static_cast<long long>(reserved.size())) / reservedEntry);
    for (int i = 0; i < fitting + 10; ++i)
        log.LogReserved("%s", reservedLine.c_str());
    // All that may be in the full file: two ordinary entries, the limit notice, the first two
    // reserved lines and those that still fitted.
    const std::size_t fullDay = 2 * entry.size() + full.size() + reserved.size() + fitting * reservedEntry;
    ASSERT_TRUE(WaitUntil([&] { return Read("KVT03072019.log").size() == fullDay; }, 5000))
        << Read("KVT03072019.log").size() << " of " << fullDay;
    day = 8;
    log.Log("%s", text.c_str());
    // 13 is the three ordinary lines past the limit plus the ten reserved lines beyond the
    // reserve.
    const std::string counted = "[10:00:00]Traffic log: 13 lines of 03/07/2019 not written, the day's file had "
                                "reached its limit of 371 bytes\r\n----------\r\n";
    ASSERT_TRUE(WaitFor("KVT03082019.log", counted + entry)) << Read("KVT03082019.log");
    EXPECT_EQ(Read("KVT03072019.log").size(), fullDay);
    log.Stop();
}

TEST_F(TrafficLogTest, HeldFileFallsBackToAlt)
{
    platform::AppendFile holder;
    // Opened before the logger writes, so the logger finds the day's file taken and has to use the
    // _ALT name.
    ASSERT_TRUE(holder.Open(platform::JoinPath(m_Folder, "KVT12312024.log")));
    CTrafficLog log(m_Folder, Fixed(MakeTime(2024, 12, 31, 8, 0, 0)));
    log.Log("held");
    log.Stop();
    holder.Close();
    EXPECT_EQ(Read("KVT12312024.log"), "");
    EXPECT_EQ(Read("KVT12312024_ALT.log"), "[08:00:00]held\r\n----------\r\n");
}

TEST_F(TrafficLogTest, DaysFileStaysHeldBetweenPassesAndIsReopenedWhenItMustBe)
{
    std::atomic<int> day{7};
    CTrafficLog log(m_Folder, [&day] { return MakeTime(2019, 3, day.load(), 10, 0, 0); });
    log.Log("one");
    ASSERT_TRUE(WaitFor("KVT03072019.log", "[10:00:00]one\r\n----------\r\n"));

    // Between passes the file is still the logger's alone.
    platform::AppendFile other;
    EXPECT_FALSE(other.Open(platform::JoinPath(m_Folder, "KVT03072019.log")));

    // A file moved aside is not written on behind the operator's back.
    fs::rename(fs::path(m_Folder) / "KVT03072019.log", fs::path(m_Folder) / "moved.log");
    log.Log("two");
    ASSERT_TRUE(WaitFor("KVT03072019.log", "[10:00:00]two\r\n----------\r\n"));
    EXPECT_EQ(Read("moved.log"), "[10:00:00]one\r\n----------\r\n");

    // The next day's pass lets go of the old day's file.
    day = 8;
    log.Log("three");
    ASSERT_TRUE(WaitFor("KVT03082019.log", "[10:00:00]three\r\n----------\r\n"));
    // This open succeeds only if the logger has let go of the old day's file; the same attempt
    // failed above while it was held.
    EXPECT_TRUE(other.Open(platform::JoinPath(m_Folder, "KVT03072019.log")));
    other.Close();
    log.Stop();
    EXPECT_EQ(Read("KVT03072019.log"), "[10:00:00]two\r\n----------\r\n");

    // After the stop nothing is held.
    EXPECT_TRUE(other.Open(platform::JoinPath(m_Folder, "KVT03082019.log")));
}

TEST_F(TrafficLogTest, FallbackGivesWayToTheDaysFileOnceItIsFree)
{
    auto holder = std::make_unique<platform::AppendFile>();
    ASSERT_TRUE(holder->Open(platform::JoinPath(m_Folder, "KVT12312024.log")));
    CTrafficLog log(m_Folder, Fixed(MakeTime(2024, 12, 31, 8, 0, 0)));
    log.Log("held");
    // The first line must be in the fallback file before the holder lets go; otherwise it might go
    // to the day's file and the test would prove nothing.
    ASSERT_TRUE(WaitFor("KVT12312024_ALT.log", "[08:00:00]held\r\n----------\r\n"));
    holder.reset();
    log.Log("free");
    log.Stop();
    EXPECT_EQ(Read("KVT12312024.log"), "[08:00:00]free\r\n----------\r\n");
    EXPECT_EQ(Read("KVT12312024_ALT.log"), "[08:00:00]held\r\n----------\r\n");
}

TEST_F(TrafficLogTest, LongLinesAndBigPassesArriveWhole)
{
    // Past the formatting buffer, and passes bigger than one write.
    const std::string longText(5000, 'x');
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 12, 0, 0)));
    // 200 entries of a little over 5000 bytes come to about 1 MB, queued faster than they need be
    // written.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(log.Log("%d %s", i, longText.c_str()));
    log.Stop();
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "[12:00:00]" + std::to_string(i) + " " + longText + "\r\n----------\r\n";
    EXPECT_EQ(Read("KVT03072019.log"), expected);
}

TEST_F(TrafficLogTest, MissingFolderLosesLinesQuietly)
{
    const std::string missing = platform::JoinPath(m_Folder, "absent");
    CTrafficLog log(missing, Fixed(MakeTime(2019, 3, 7, 1, 2, 3)));
    // Log reports only that the line was accepted; the write fails later on the writer's thread,
    // and the missing folder is not created for it.
    EXPECT_TRUE(log.Log("nowhere"));
    EXPECT_TRUE(log.Stop());
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(TrafficLogTest, LostLinesAreSaidOnceOnStderrAndCountedInTheNextEntryWritten)
{
    struct Case {
        // breakIt does the damage at once and returns its own repair, so each case keeps both
        // halves together.
        const char* name;
        // Makes the day's file unwritable; the returned step makes it writable again.
        std::function<std::function<void()>(const std::string& folder)> breakIt;
    };
    const std::vector<Case> cases = {
        {"folder missing",
         [](const std::string& folder) {
             fs::remove_all(folder);
             return [folder] { fs::create_directory(folder); };
         }},
        {"disk full",
         [](const std::string& folder) {
             const std::string file = platform::JoinPath(folder, "KVT03072019.log");
             // On Linux, /dev/full can be opened but every write to it fails for lack of space, so
             // this case reaches the write error and not the open error. The repair removes only
             // the link, and the next open creates a regular file.
             fs::create_symlink("/dev/full", file);
             return [file] { fs::remove(file); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = platform::JoinPath(m_Folder, "logs");
        fs::create_directory(folder);
        const auto mend = c.breakIt(folder);
        // Capturing starts before the logger exists and ends after it is destroyed, so a message
        // from any moment of its life is counted.
        testing::internal::CaptureStderr();
        {
            CTrafficLog log(folder, Fixed(MakeTime(2019, 3, 7, 8, 0, 0)));
            for (const char* line : {"one", "two", "three"})
                ASSERT_TRUE(log.Log("%s", line));
            // The result is not checked here because the next line compares the count and shows
            // the actual number on failure.
            WaitUntil([&] { return log.LostLines() >= 3; }, 5000);
            EXPECT_EQ(log.LostLines(), 3);
            mend();
            ASSERT_TRUE(log.Log("four"));
            EXPECT_TRUE(log.Stop());
            // Once the entry naming the lost lines has been written, the count starts again from
            // zero.
            EXPECT_EQ(log.LostLines(), 0);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        size_t said = 0;
        for (size_t at = 0; (at = errors.find("Traffic log:", at)) != std::string::npos; ++at)
            ++said;
        // The three lines may fail in one pass or in several; stderr must still hear of it only
        // once.
        EXPECT_EQ(said, 1u) << errors;
        std::string text;
        platform::ReadWholeFile(platform::JoinPath(folder, "KVT03072019.log"), text);
        EXPECT_EQ(text, "[08:00:00]Traffic log: 3 lines lost, the log could not be written\r\n----------\r\n"
                        "[08:00:00]four\r\n----------\r\n");
        fs::remove_all(folder);
    }
}

TEST_F(TrafficLogTest, StopWritesWhatWasQueuedAndRefusesLaterLines)
{
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 12, 0, 0)));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(log.Log("line %d", i));
    EXPECT_TRUE(log.Stop());
    EXPECT_FALSE(log.Log("after stop"));
    EXPECT_TRUE(log.Stop());   // a second stop is harmless

    const std::string text = Read("KVT03072019.log");
    EXPECT_NE(text.find("[12:00:00]line 199\r\n----------\r\n"), std::string::npos);
    EXPECT_EQ(text.find("after stop"), std::string::npos);
    size_t entries = 0;
    // Steps over the ten dashes just found; moving on by less could match the same row again.
    for (size_t at = 0; (at = text.find("----------", at)) != std::string::npos; at += 10)
        ++entries;
    EXPECT_EQ(entries, 200u);
}

TEST_F(TrafficLogTest, LinesFromManyThreadsKeepEachThreadsOrder)
{
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 12, 0, 0)));
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Log("T%d-%04d", t, i);
        });
    for (auto& th : threads)
        th.join();
    log.Stop();

    const std::string text = Read("KVT03072019.log");
    for (int t = 0; t < kThreads; ++t) {
        // Position of this thread's previous entry. Lines of different threads may mix freely, but
        // within one thread the positions must not go backwards.
        size_t last = 0;
        for (int i = 0; i < kLines; ++i) {
            char entry[64];
            std::snprintf(entry, sizeof entry, "[12:00:00]T%d-%04d\r\n----------\r\n", t, i);
            const size_t at = text.find(entry);
            ASSERT_NE(at, std::string::npos) << entry;
            ASSERT_GE(at, last) << entry;
            last = at;
        }
    }
}

TEST_F(TrafficLogTest, LateLoggersDuringStopAreEitherWrittenOrRefused)
{
    CTrafficLog log(m_Folder, Fixed(MakeTime(2019, 3, 7, 12, 0, 0)));
    std::atomic<int> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // All threads spin until released, so that their logging overlaps with the Stop below.
            while (!go) {
            }
            for (int i = 0; i < 2000; ++i)
                if (log.Log("x"))
                    ++accepted;
        });
    go = true;
    log.Stop();
    for (auto& th : threads)
        th.join();

    const std::string text = Read("KVT03072019.log");
    int entries = 0;
    for (size_t at = 0; (at = text.find("----------", at)) != std::string::npos; at += 10)
        ++entries;
    // A true result from Log is a promise that the line will be written, even when it races with
    // the stop. Both counts may be any number, zero included, as long as they agree.
    EXPECT_EQ(entries, accepted.load());
}

TEST_F(TrafficLogTest, StopWaitIsBoundedWhenTheWriterIsStuck)
{
    // The writer blocks inside its pass (as on a hung disk) until released.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> writerInPass{false};
    platform::Event release(true);
    // The clock refers to the locals above, so they must be declared before the logger and outlive
    // its writer. Only the writer blocks in it; the test's own calls pass straight through.
    CTrafficLog log(m_Folder, [&] {
        if (std::this_thread::get_id() != caller) {
            writerInPass = true;
            release.Wait(platform::kInfinite);
        }
        return MakeTime(2019, 3, 7, 12, 0, 0);
    });
    ASSERT_TRUE(log.Log("before"));
    // Stop must meet a writer that is already stuck; called earlier, it could be testing an idle
    // one.
    while (!writerInPass)
        std::this_thread::yield();

    // False means the writer had not finished within 50 ms. The logger already refuses new lines
    // from here on, although its writer is still at work.
    EXPECT_FALSE(log.Stop(50));
    EXPECT_FALSE(log.Log("late"));   // dropped, and the logger is still safe to call

    release.Set();
    // With the writer released, a second Stop can wait it out to the end; the line accepted before
    // the first Stop is written and the refused one is not.
    EXPECT_TRUE(log.Stop());
    EXPECT_EQ(Read("KVT03072019.log"), "[12:00:00]before\r\n----------\r\n");
}

TEST(TrafficLogName, BuildsDailyNames)
{
    std::tm t{};
    t.tm_year = 2019 - 1900;
    // Months count from zero, so 2 must appear as 03 in the name.
    t.tm_mon = 2;
    t.tm_mday = 7;
    EXPECT_EQ(CTrafficLog::BuildFileName("QUORVEL_LOGS", "KVT", t, false), "QUORVEL_LOGS/KVT03072019.log");
    EXPECT_EQ(CTrafficLog::BuildFileName("QUORVEL_LOGS", "KVT", t, true), "QUORVEL_LOGS/KVT03072019_ALT.log");
}

} // namespace
