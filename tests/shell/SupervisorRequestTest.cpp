/*
 * Checks the answers given to a supervisor, from the plain request handler up to a running pipe
 * service. Requests are a word, the \x1E separator and a verb; lists in a reply are joined with
 * \x1F. The first tests call the handler directly through Ask, with a chosen reply capacity, and
 * others cover the pipe's name and the traffic list that feeds one of the answers. The last ones
 * start a service thread and reach it over a Unix socket, with a temporary folder holding the
 * pipes so that the machine's own are left alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "shell/CPipeServiceThread.h"
#include "shell/CTrafficList.h"
#include "shell/HandleSupervisorRequest.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "utility/qvPipeServer.h"

namespace {

const std::string kRs = "\x1E";
const std::string kUs = "\x1F";

// The buffer starts full of '#', so a handler that writes nothing cannot pass for one that answers
// with an empty text. The reply is read as a C string and therefore has to be terminated within
// the capacity.
std::string Ask(CTrafficList* list, const std::string& request, std::size_t capacity = 4096)
{
    std::vector<char> reply(capacity, '#');
    HandleSupervisorRequest(list, request.c_str(), reply.data(), reply.size());
    return reply.data();
}

TEST(SupervisorRequest, AnswersOnlyItsVerbsExactly)
{
    CTrafficList list;
    list.SetCaption("Corvanta (Rezar)      OFFLINE       OFFLINE");
    struct Case {
        std::string request;
        std::string reply;
    };
    // Each refused request differs from a good one in a single way: the case of a word, no
    // separator, a space at the end or no verb. All of them must give an empty reply, not the
    // nearest match.
    const std::vector<Case> cases = {
        {"COMMAND" + kRs + "APP NAME", "Corvanta 5.00 for Rezar"},
        {"COMMAND" + kRs + "APP CAPTION", "Corvanta (Rezar)      OFFLINE       OFFLINE"},
        {"command" + kRs + "APP NAME", ""},
        {"COMMAND" "APP NAME", ""},
        {"COMMAND" + kRs + "APP NAME ", ""},
        {"COMMAND" + kRs + "app name", ""},
        {"COMMAND" + kRs, ""},
        {"COMMAND", ""},
        {"", ""},
        // Nobody has given the settings form yet.
        {"COMMAND" + kRs + "APP SETTINGS FORM", ""},
        {"COMMAND" + kRs + "APP VIEW", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(&list, c.request), c.reply) << c.request;
}

TEST(SupervisorRequest, MissingRequestOrReplyTouchesNothing)
{
    char reply[8] = "keep";
    HandleSupervisorRequest(nullptr, nullptr, reply, sizeof reply);
    EXPECT_STREQ(reply, "keep");
    // The claimed 4096 bytes do not exist here, so the null pointer alone has to stop the write.
    // The literal is split because "\x1EAPP" would take the A as a further hex digit.
    HandleSupervisorRequest(nullptr, "COMMAND\x1E" "APP NAME", nullptr, 4096);
}

TEST(SupervisorRequest, ViewJoinsWholeRowsTopFirstWithinTheCapacity)
{
    // A new row goes to the top, so adding C, B, A reads back as A, B, C.
    CTrafficList list;
    list.AddRow("C");
    list.AddRow("B");
    list.AddRow("A");
    EXPECT_EQ(Ask(&list, "COMMAND" + kRs + "APP VIEW"), "A" + kUs + "B" + kUs + "C");

    // Capacity n holds n - 1 characters, whole rows only, never a separator at the end;
    // a first row that alone does not fit leaves the answer empty.
    CTrafficList rows;
    rows.AddRow("CC");
    rows.AddRow("BBB");
    rows.AddRow("AAA");
    // "AAA", a separator and "BBB" are 7 characters, which fill a capacity of 8 with the
    // terminator. At 7 the second row no longer fits, and its separator must go with it.
    EXPECT_EQ(Ask(&rows, "COMMAND" + kRs + "APP VIEW", 8), "AAA" + kUs + "BBB");
    EXPECT_EQ(Ask(&rows, "COMMAND" + kRs + "APP VIEW", 7), "AAA");
    EXPECT_EQ(Ask(&rows, "COMMAND" + kRs + "APP VIEW", 4), "AAA");
    EXPECT_EQ(Ask(&rows, "COMMAND" + kRs + "APP VIEW", 3), "");

    // Rows beyond 4095 characters in all: only the leading whole rows.
    CTrafficList full;
    // 45 rows stay below the count at which the list cuts itself, so what is missing from the view
    // was dropped by the capacity alone.
    for (int i = 0; i < 45; ++i)
        full.AddRow(std::string(100, static_cast<char>('a' + i % 26)));
    const std::string view = Ask(&full, "COMMAND" + kRs + "APP VIEW");
    // 40 rows of 100 with 39 separators make 4039 characters. A 41st row would need 4140, more
    // than the 4095 that the default capacity leaves.
    EXPECT_EQ(view.size(), 40u * 100 + 39);
    EXPECT_NE(view.back(), kUs[0]);
}

TEST(SupervisorRequest, LogLocationIsTheFolderTheLogIsWrittenTo)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // This verb needs no traffic list, hence the null. The expected folder is built from the
    // working directory of the moment.
    EXPECT_EQ(Ask(nullptr, "COMMAND" + kRs + "APP LOG LOCATION"), std::string(cwd) + "/QUORVEL_LOGS");
}

TEST(SupervisorRequest, SettingsFormComesFromItsMaker)
{
    // The maker is kept outside any object of this test, so it is taken away again at the end; the
    // verb test above expects an empty answer while there is none.
    SetSettingsFormSnapshot([] { return std::string("ERROR\x1E" "no form"); });
    EXPECT_EQ(Ask(nullptr, "COMMAND" + kRs + "APP SETTINGS FORM"), "ERROR" + kRs + "no form");
    SetSettingsFormSnapshot(nullptr);
}

TEST(SupervisorRequest, ProcessIdBecomesItsReversedDigitsAsLetters)
{
    struct Case {
        std::int32_t id;
        std::string letters;
    };
    // 4021 is read from its last digit, 1, 2, 0, 4, and with A for 0 becomes BCAE. The lowest id
    // loses its sign and keeps all ten digits, ending in 8, which comes out first as I. It is
    // written as a subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {
        {4021, "BCAE"}, {7, "H"}, {0, "A"}, {1000000, "AAAAAAB"},
        {2147483647, "HEGDIEHEBC"}, {-2147483647 - 1, "IEGDIEHEBC"},
    };
    for (const auto& c : cases) {
        // Ten digits are the longest case, so twelve bytes leave room for the terminator.
        char out[12] = {};
        ProcessIdToLetters(c.id, out);
        EXPECT_EQ(out, c.letters) << c.id;
    }
    EXPECT_EQ(SupervisorPipeName(4021), "BCAE_QuorvelAppZuvoreviy");
}

TEST(TrafficList, FiftyFirstRowCutsTheListToTheNewestTwentyFive)
{
    CTrafficList list;
    for (int i = 1; i <= 50; ++i)
        list.AddRow(std::to_string(i));
    EXPECT_EQ(list.RowCount(), 50u);
    EXPECT_EQ(list.Rows().front(), "50");
    // The 51st row does not push out just one: the list falls back to 25 rows, 51 down to 27.
    list.AddRow("51");
    const auto rows = list.Rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows.front(), "51");
    EXPECT_EQ(rows.back(), "27");

    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 119 and 1 mean February 2019, and the text
    // puts the month before the day.
    t.tm_year = 119;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(CTrafficList::RowText("Sending Auth Request to Rezar.", t),
              "[02/03/19 09:05:07] Sending Auth Request to Rezar.");
}

// A client of the pipe as the supervisor is.
std::string AskPipe(const std::string& pipeName, const std::string& request)
{
    const std::string path = qvPipeServer::SocketPath(qvString(pipeName)).c_str();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // The service opens its socket on its own thread, perhaps after Start has returned. 400 tries
    // with 5 ms between them give it about two seconds.
    for (int tries = 0; tries < 400; ++tries) {
        // SOCK_SEQPACKET keeps message bounds, so one send is one request and one recv takes one
        // whole reply.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            char reply[4096];
            ssize_t n = -1;
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0)
                n = ::recv(fd, reply, sizeof reply, 0);
            ::close(fd);
            // The last byte received is not part of the text: "row" arrives as four bytes.
            return n > 0 ? std::string(reply, static_cast<std::size_t>(n - 1)) : "<no reply>";
        }
        ::close(fd);
        platform::SleepMs(5);
    }
    return "<no connection>";
}

// m_Folder has to stay declared before m_Pipes, whose value is built from its path. Members are
// destroyed in reverse, so the variable is released while the folder object still exists.
class PipeServiceThread : public testing::Test {
protected:
    CTempFolder m_Folder{"kvtpipes"};
    CScopedEnvironment m_Pipes{"KVT_PIPE_DIR", (m_Folder.Path() + "/pipes").c_str()};
    CTrafficList m_List;
};

TEST_F(PipeServiceThread, ServesUntilStoppedAndAStartWhileRunningChangesNothing)
{
    CPipeServiceThread service;
    // Stop reports false when no thread was ever started.
    EXPECT_FALSE(service.Stop());
    m_List.AddRow("row");
    service.SetRestrictAccess(true);
    // The service is given a pointer to the fixture's list. Being local to the test, the service
    // is destroyed before that list.
    service.SetContext(&m_List);
    service.SetCallback(HandleSupervisorRequest);
    ASSERT_TRUE(service.Start("ABC_QuorvelAppZuvoreviy"));
    EXPECT_EQ(AskPipe("ABC_QuorvelAppZuvoreviy", "COMMAND" + kRs + "APP VIEW"), "row");
    // The second start keeps the first thread and its pipe.
    EXPECT_TRUE(service.Start("OTHER_QuorvelAppZuvoreviy"));
    // An answer under the first name shows that the second Start, though it returned true, did not
    // move the service to the other pipe.
    EXPECT_EQ(AskPipe("ABC_QuorvelAppZuvoreviy", "COMMAND" + kRs + "APP NAME"), "Corvanta 5.00 for Rezar");
    EXPECT_TRUE(service.Stop());
    EXPECT_FALSE(service.Running());
    // Started again after a stop: a new thread.
    ASSERT_TRUE(service.Start("ABC_QuorvelAppZuvoreviy"));
    EXPECT_EQ(AskPipe("ABC_QuorvelAppZuvoreviy", "COMMAND" + kRs + "APP NAME"), "Corvanta 5.00 for Rezar");
}

TEST_F(PipeServiceThread, EngineThatCannotStartEndsTheThreadWithExitCodeZero)
{
    // A pipe folder that is a plain file cannot be made private.
    CScopedEnvironment pipes{"KVT_PIPE_DIR", (m_Folder.Path() + "/file").c_str()};
    // creat gives -1 on failure and close then fails too, so this one check covers both. The file
    // must exist before Start.
    ASSERT_EQ(::close(::creat((m_Folder.Path() + "/file").c_str(), 0600)), 0);
    CPipeServiceThread service;
    service.SetCallback(HandleSupervisorRequest);
    // Start succeeds because the thread itself can be created; the engine's failure happens inside
    // it and shows only in what Stop returns.
    ASSERT_TRUE(service.Start("X_QuorvelAppZuvoreviy"));
    EXPECT_FALSE(service.Stop());
}

} // namespace
