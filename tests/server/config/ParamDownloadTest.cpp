#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/config/COlmsClient.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CSspiProvider.h"
#include "support/CTempFolder.h"
#include "support/CTestOlms.h"
#include "support/CTestOlmsSetup.h"

namespace {

using Item = CTestOlms::Item;
const std::string kFs = "\x1C";

// Lists the values in the order of the parameter map, without their numbers, so two results are
// equal only if each value also sits at the same place.
std::vector<std::string> StoredValues()
{
    std::vector<std::string> values;
    for (const auto& [number, entry] : g_ProtectedStore.GetParams().GetParamMap())
        values.push_back(entry.GetValue());
    return values;
}

// Works on its own copy, so the caller's list stays good for the next case. A key that is not in
// the list changes nothing.
std::vector<Item> With(std::vector<Item> items, const std::string& key, const std::string& value)
{
    for (auto& item : items)
        if (item.key == key)
            item.value = value;
    return items;
}

std::vector<Item> Without(std::vector<Item> items, const std::string& key)
{
    std::erase_if(items, [&](const Item& item) { return item.key == key; });
    return items;
}

// Appends without looking for the key, which lets a case serve the same key twice.
std::vector<Item> Plus(std::vector<Item> items, const Item& extra)
{
    items.push_back(extra);
    return items;
}

class ParamDownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Setup.Ready());
        ASSERT_TRUE(m_Olms.Start());
        CTestOlmsSetup::PointAt("localhost", "localhost", m_Olms.Port());
        g_DeploymentSettings.Set("PART_NO", "TEST-PART-7");
        g_DeploymentSettings.Set("MACHINE_ID", "machine-42");
        m_Before = StoredValues();
    }
    void TearDown() override { m_Olms.Stop(); }

    // One download as the start-up runs it: on a worker thread, the outcome read after.
    bool Download(std::string* error = nullptr, int budgetMs = 0)
    {
        COlmsClient client(g_SspiProvider.GetCredential());
        // A budget of 0 means that the client keeps its own.
        if (budgetMs > 0)
            client.SetReceiveBudgetMs(budgetMs);
        std::thread worker([&client] { DownloadParametersThread(&client); });
        // The join comes before any read of the client, so its error text and outcome need no
        // lock.
        worker.join();
        if (error != nullptr)
            *error = client.GetLastErrorText();
        return client.Succeeded();
    }

    CTestOlmsSetup m_Setup;
    CTestOlms m_Olms;
    std::vector<std::string> m_Before;
};

TEST_F(ParamDownloadTest, GoodDownloadStoresExactlyTheServedValues)
{
    const struct {
        const char* name;
        std::string challenge;
        bool headerBlank;
    } cases[] = {
        {"usual", "00112233445566778899AABBCCDDEEFF", true},
        {"no blank after the header's colon", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", false},
        {"odd challenge", "ABC", true},
    };
    // Counts the finished exchanges. It also makes the port and parameter 12 differ in each row,
    // so a store that failed to happen cannot pass on the values of the row before.
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A different set each time, so each store is seen.
        const std::vector<Item> items = With(CTestOlms::GoodItems("rezar.test", 40000 + connection),
                                             "12", "P|AN2|1|300|7;8;" + std::to_string(connection));
        m_Olms.SetItems(items);
        m_Olms.SetChallenge(c.challenge);
        m_Olms.SetHeaderBlank(c.headerBlank);

        std::string error;
        ASSERT_TRUE(Download(&error)) << error;
        // The closing message comes at the end of the exchange, so the record is read only once
        // the host has finished this connection.
        ASSERT_TRUE(m_Olms.Host().WaitForFinished(connection + 1, 5000));
        const CTestOlms::Exchange exchange = m_Olms.Exchanges()[connection++];

        std::vector<std::string> expected = CTestOlms::Values(items);
        // The counter was already raised above, hence the minus 1: the first row serves "7;8;0"
        // and must store "7,8,0".
        expected[12] = "7,8," + std::to_string(connection - 1);   // ';' never reaches a stored value
        EXPECT_EQ(StoredValues(), expected);
        const CParamSettings stored = g_ProtectedStore.GetParams();
        EXPECT_EQ(stored.GetVersion(), "1");
        EXPECT_EQ(stored.GetParamMap().Lookup(4)->GetName(), "DESTINATION PORT");
        EXPECT_EQ(exchange.closing, "OK");

        // The request: its items in order, each closed by FS.
        const std::string& r = exchange.request;
        // cr points at the separator before "CR=", not at the key itself, so cr - cc covers "CC="
        // and its 32 characters exactly.
        const std::size_t cc = r.find("CC="), cr = r.find(kFs + "CR="), sdt = r.find("SDT=");
        ASSERT_NE(cc, std::string::npos);
        ASSERT_NE(cr, std::string::npos);
        ASSERT_NE(sdt, std::string::npos);
        EXPECT_EQ(r.substr(0, cc), "REQ=ZENT_PARAMETERS" + kFs + "AVER=5.05" + kFs);
        EXPECT_EQ(cr - cc, 3u + 32u);
        // An odd number of digits, as in "ABC", cannot be answered: the request still goes out,
        // with an empty CR item, and the download succeeds.
        if (c.challenge.size() % 2 == 0)
            EXPECT_TRUE(exchange.responseCorrect);
        else
            EXPECT_EQ(r.substr(cr, 5), kFs + "CR=" + kFs);
        EXPECT_NE(r.find(kFs + "DEVID=" + kFs + "PART_NO=TEST-PART-7" + kFs + "MACHINE_ID=machine-42" + kFs +
                         "PVER=1" + kFs + "PHVER=1" + kFs + "SDT="),
                  std::string::npos);
        // SDT is the last item: 4 characters of key, 14 digits and the closing separator end the
        // request. The next check finds that separator at sdt + 18, so all 14 are digits.
        EXPECT_EQ(r.size(), sdt + 4 + 14 + 1);
        EXPECT_EQ(r.find_first_not_of("0123456789", sdt + 4), sdt + 18);
        EXPECT_EQ(r.substr(sdt + 4, 2), "20");
    }
}

TEST_F(ParamDownloadTest, EveryRefusalLeavesTheStoredSetAndGivesItsText)
{
    const std::vector<Item> good = CTestOlms::GoodItems();
    using Body = std::function<std::string(const std::string&)>;
    // Makes a reply body from a list of items. The inner lambda holds its own copy of the list,
    // because the lists built in the table are temporaries and the body is made later, during the
    // download.
    auto items = [](const std::vector<Item>& list) -> Body {
        return [list](const std::string& answer) { return CTestOlms::BodyOf(list, answer); };
    };
    // The rows also fix the order of the checks: the answer to the challenge comes before the
    // service error, and that before the items. Items are counted by distinct key, so 13 items
    // with key 3 twice give 12. Keys run from 0 to 12 and must be written plainly: "07" is refused
    // although its number is 7. An item's value reads type, minimum, maximum and value between
    // bars, and a refused password appears as **** in the text.
    const struct {
        const char* name;
        CTestOlms::Answer answer;
        std::string serviceError;
        Body body;
        std::string raw;
        std::string text;
    } cases[] = {
        {"wrong answer", CTestOlms::Answer::Wrong, "", {}, "", "Parms: Challenge Verification Failed!"},
        {"wrong answer before the service error", CTestOlms::Answer::Wrong, "Busy", {}, "",
         "Parms: Challenge Verification Failed!"},
        {"no answer item", CTestOlms::Answer::Missing, "", {}, "", "Parms: Challenge Verification Failed!"},
        {"service error with thirteen good items", CTestOlms::Answer::Correct, "Account closed", {}, "",
         "Error(OLMS): Account closed"},
        {"fourteen items", CTestOlms::Answer::Correct, "", items(Plus(good, {"13", "P|NS1|1|2|1"})), "",
         "Parameter Parsing Error: Expected 13 Parms Got 14"},
        {"twelve items", CTestOlms::Answer::Correct, "", items(Without(good, "9")), "",
         "Parameter Parsing Error: Expected 13 Parms Got 12"},
        {"one key twice, another missing", CTestOlms::Answer::Correct, "",
         items(Plus(Without(good, "9"), {"3", "P|AN2|1|30|other.host"})), "",
         "Parameter Parsing Error: Expected 13 Parms Got 12"},
        {"key 13", CTestOlms::Answer::Correct, "", items(Plus(Without(good, "9"), {"13", "P|YN1|0|0|N"})), "",
         "Parameter Parsing Error: Parm#: 13 is out of bounds."},
        {"key written 07", CTestOlms::Answer::Correct, "",
         items(Plus(Without(good, "7"), {"07", "P|YN1|0|0|Y"})), "",
         "Parameter Parsing Error: Parm#: 7 is out of bounds."},
        {"wrong type", CTestOlms::Answer::Correct, "", items(With(good, "4", "P|AN2|1|5|50020")), "",
         "Parameter Parsing Error: Parm#: 4 [DESTINATION PORT] Receive Data Type: [AN2] is incorrect expecting: "
         "[NS1]."},
        {"wrong minimum", CTestOlms::Answer::Correct, "", items(With(good, "11", "P|AN1|1|6|AB12")), "",
         "Parameter Parsing Error: Parm#: 11 MinLen 1 is incorrect [2]."},
        {"wrong maximum", CTestOlms::Answer::Correct, "", items(With(good, "4", "P|NS1|1|6|50020")), "",
         "Parameter Parsing Error: Parm#: 4 MaxLen 6 is incorrect [5]."},
        {"value the type refuses", CTestOlms::Answer::Correct, "", items(With(good, "5", "P|YN1|0|0|y")), "",
         "Parameter Parsing Error: Parm#: 5 failed to Validate (1) [P|YN1|0|0|y]"},
        {"password the type refuses is not shown", CTestOlms::Answer::Correct, "",
         items(With(good, "2", "P|NS1|1|20|secret77")), "",
         "Parameter Parsing Error: Parm#: 2 failed to Validate (1) [****]"},
        {"reply without a body", CTestOlms::Answer::Correct, "", {}, "Content-Length: 0\r\n\r\n",
         "Unable to Parse 2 - "},
        {"reply without headers", CTestOlms::Answer::Correct, "", {}, "\r\n6=P|AN2|0|12|lanepass",
         "Unable to Parse 2 - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all four, so nothing of the previous row's reply carries over.
        m_Olms.SetAnswer(c.answer);
        m_Olms.SetServiceError(c.serviceError);
        m_Olms.SetReplyBody(c.body);
        m_Olms.SetRawReply(c.raw);
        // The server keeps the exchanges of the earlier rows, so this count is the index of the
        // one about to happen.
        const std::size_t before = m_Olms.Exchanges().size();

        std::string error;
        EXPECT_FALSE(Download(&error, 1500));
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(StoredValues(), m_Before);
        // The service is told why, in the same words.
        ASSERT_TRUE(m_Olms.Host().WaitForFinished(static_cast<int>(before) + 1, 5000));
        EXPECT_EQ(m_Olms.Exchanges()[before].closing, c.text);
    }
}

TEST_F(ParamDownloadTest, SilentOrSlowServiceEndsTheDownloadWithTheWaitText)
{
    // The number in the text tells which wait ran out: a silent service fails the wait for the
    // challenge, while a reply delayed by 3000 ms fails the second wait under a 300 ms budget.
    const struct {
        const char* name;
        bool silent;
        int delayMs;
        std::string prefix;
    } cases[] = {
        {"silent", true, 0, "Wait Message 1 Failed - Timeout Waiting for Verifiable Packet from server  "
                            "(ReceiveAndDecrypt)"},
        {"slow reply", false, 3000, "Wait Message 2 Failed - Timeout Waiting for Verifiable Packet from server  "
                                    "(ReceiveAndDecrypt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Olms.SetSilent(c.silent);
        m_Olms.SetReplyDelayMs(c.delayMs);
        std::string error;
        EXPECT_FALSE(Download(&error, 300));
        // Only the start is compared; a shorter text gives a shorter piece and fails.
        EXPECT_EQ(error.substr(0, c.prefix.size()), c.prefix) << error;
        EXPECT_EQ(StoredValues(), m_Before);
    }
}

TEST_F(ParamDownloadTest, OutcomeLineSaysWhatHappenedAndHowLong)
{
    struct Case {
        const char* name;
        bool silent;
        int budgetMs;
        uint64_t elapsedMs;   // as the caller measured it
        std::string line;     // the start of the line; empty: none
    };
    // The elapsed time is passed in, not measured, so a 20 s failure is checked without waiting
    // for it. Seconds are shown with one decimal: 6240 ms reads 6.2 s. A success after 1.2 s is
    // not worth a line.
    const std::vector<Case> cases = {
        {"quick success", false, 0, 1200, ""},
        {"slow success", false, 0, 6240, "Parameter download took 6.2 s; the new parameters are stored."},
        {"trickled until the time-out", true, 300, 20400,
         "Parameter download failed after 20.4 s: Wait Message 1 Failed - Timeout Waiting for Verifiable Packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Olms.SetSilent(c.silent);
        COlmsClient client(g_SspiProvider.GetCredential());
        if (c.budgetMs > 0)
            client.SetReceiveBudgetMs(c.budgetMs);
        std::thread worker([&client] { DownloadParametersThread(&client); });
        worker.join();
        const std::string line = client.OutcomeLine(c.elapsedMs);
        EXPECT_EQ(line.substr(0, c.line.size()), c.line);
        // With no line expected, the comparison above matches anything, since both sides are
        // empty; this check is what catches an unwanted line.
        EXPECT_EQ(line.empty(), c.line.empty()) << line;
    }
    // A failure without a text still says that it failed.
    COlmsClient untried(g_SspiProvider.GetCredential());
    // A client that never ran a download counts as failed, and 80 ms is rounded up to 0.1 s.
    EXPECT_EQ(untried.OutcomeLine(80), "Parameter download failed after 0.1 s: no reason given");
}

TEST_F(ParamDownloadTest, UnreadableChallengeIsShownEncoded)
{
    // No header line before the empty one: not a message of the service.
    m_Olms.SetRawChallenge("\r\nAB 1&");
    std::string error;
    EXPECT_FALSE(Download(&error, 1500));
    // The received bytes are shown URL-encoded, so the line end and the '&' cannot break up the
    // text: CR LF becomes %0d%0a and the blank a plus.
    EXPECT_EQ(error, "Unable to Parse 1 - %0d%0aAB+1%26");
    EXPECT_EQ(StoredValues(), m_Before);
    ASSERT_TRUE(m_Olms.Host().WaitForFinished(1, 5000));
    // The service heard why, as the closing message (read as if it were the request).
    EXPECT_EQ(m_Olms.Exchanges()[0].request, error);
}

TEST_F(ParamDownloadTest, PrimaryDownFallsBackToTheSecondary)
{
    // The test OLMS listens on 127.0.0.1 only.
    CTestOlmsSetup::PointAt("127.0.0.2", "localhost", m_Olms.Port());
    std::string error;
    ASSERT_TRUE(Download(&error)) << error;
    // One exchange in all: the failed attempt at the primary never reached the test server.
    EXPECT_EQ(m_Olms.Exchanges().size(), 1u);
    EXPECT_EQ(StoredValues(), CTestOlms::Values(CTestOlms::GoodItems()));
}

TEST_F(ParamDownloadTest, BothServersDownSendsNothing)
{
    CTestOlmsSetup::PointAt("127.0.0.2", "127.0.0.3", m_Olms.Port());
    std::string error;
    EXPECT_FALSE(Download(&error));
    EXPECT_FALSE(error.empty());
    // The failure must come from connecting, before any wait for a message has begun.
    EXPECT_EQ(error.find("Wait Message"), std::string::npos);
    EXPECT_EQ(m_Olms.Host().Connections(), 0);
    EXPECT_EQ(StoredValues(), m_Before);
}

TEST_F(ParamDownloadTest, ShutdownDuringADownloadEndsIt)
{
    m_Olms.SetSilent(true);
    COlmsClient client(g_SspiProvider.GetCredential());   // the product's 20 s budget
    platform::Event shutdown{true, false};
    client.SetCancelEvent(&shutdown);
    std::thread worker([&client] { DownloadParametersThread(&client); });
    ASSERT_TRUE(m_Olms.Host().WaitForConnections(1, 5000));
    platform::SleepMs(100);
    const uint64_t start = platform::TickCount();
    shutdown.Set();
    worker.join();
    EXPECT_LT(platform::TickCount() - start, 10000u);
    EXPECT_FALSE(client.Succeeded());
    EXPECT_EQ(client.GetLastErrorText().rfind("Wait Message 1 Failed - ", 0), 0u) << client.GetLastErrorText();
    EXPECT_EQ(StoredValues(), m_Before);
}

TEST_F(ParamDownloadTest, ChallengeValuesNeverReachTheLog)
{
    // The log folder is relative to the working folder.
    CTempFolder work("kvtolmslog");
    // The working folder belongs to the whole process, so it is put back before the outcome is
    // asserted; a failed download then does not leave later tests in the temporary folder.
    const std::string previous = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(work.Path().c_str()), 0);
    ASSERT_TRUE(platform::MakeFolder(kLogFolder, 0700));
    const bool downloaded = Download();
    // The log is stopped while the temporary folder is still current, and before its files are
    // read.
    GetTrafficLog().Stop();
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    ASSERT_TRUE(downloaded);

    // The real values are taken from what the service received, so the search below looks for
    // exactly what was sent.
    const std::string request = m_Olms.Exchanges()[0].request;
    const std::size_t cc = request.find("CC=") + 3;
    const std::string challenge = request.substr(cc, 32);
    const std::size_t cr = request.find("CR=") + 3;
    const std::string response = request.substr(cr, request.find(kFs, cr) - cr);
    // An empty response would be found in any text, so its length is made sure of before the
    // search.
    ASSERT_EQ(response.size(), 32u);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(work.Path() + "/" + kLogFolder)) {
        std::string text;
        platform::ReadWholeFile(entry.path().string(), text);
        log += text;
    }
    // Finding the masked items shows that the request was logged at all; without this, an empty
    // log would pass the two checks that follow.
    EXPECT_NE(log.find("CC=****" + kFs + "CR=****" + kFs + "DEVID="), std::string::npos) << log;
    EXPECT_EQ(log.find(challenge), std::string::npos);
    EXPECT_EQ(log.find(response), std::string::npos);
}

} // namespace
