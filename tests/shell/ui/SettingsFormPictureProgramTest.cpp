#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shell/HandleSupervisorRequest.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "utility/qvPipeServer.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"

namespace {

// The supervisor's side: one request over the pipe's socket, one answer, "" when
// none came.
std::string AskOverPipe(const std::string& socketPath, const std::string& verb)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    const std::string request = std::string("COMMAND\x1e") + verb;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char reply[8192];
        const ssize_t n = ::poll(&p, 1, 10000) == 1 ? ::recv(fd, reply, sizeof reply, 0) : -1;
        if (n > 0)
            answer.assign(reply, static_cast<std::size_t>(n));
        if (!answer.empty() && answer.back() == '\0')
            answer.pop_back();
    }
    ::close(fd);
    return answer;
}

TEST(SettingsFormPictureProgram, ServiceWithoutDisplayAnswersWithABmpOfTheForm)
{
    CTestOlmsSetup::ApplyKeys();
    CTempFolder temp("kvt-picture");
    const std::string work = temp.Path();
    ASSERT_FALSE(work.empty());
    CTestOlms olms;
    ASSERT_TRUE(olms.Start());
    const std::string config = work + "/config";
    ASSERT_TRUE(platform::MakeFolder(config, 0700));
    const std::string settings = "CA_FILE=" + CTestCertificates::Shared().CaFile() + "\nTEST_CLIENT_PORT=" +
                                 std::to_string(CTestProgram::FreeLoopbackPort()) +
                                 "\nTEST_CLIENT_GRACE_MS=200\nOLMS_PRIMARY_HOST=localhost\nOLMS_SECONDARY_HOST=localhost\n"
                                 "OLMS_PORT=" + std::to_string(olms.Port()) + "\n";
    ASSERT_TRUE(platform::WriteFileAtomic(config + "/corvanta.conf", settings));
    ASSERT_TRUE(platform::WriteFileAtomic(config + "/keys.conf", CTestOlmsSetup::KeysFileText()));

    // The program inherits the data folder and has no display.
    const std::string data = work + "/data";
    CScopedEnvironment dataHome("XDG_DATA_HOME", data.c_str());
    CScopedEnvironment noDisplay("DISPLAY", nullptr);
    CTestProgram program(KVT_CORVANTA_PATH, work);
    ASSERT_TRUE(program.Launch({"/started_as_service", "/device_id=[AB12]"}, config, work + "/state"));
    // The pipe is served from the start of the interfaces on, whatever comes of them.
    ASSERT_TRUE(program.WaitForLog("OLMS Parameter Request")) << program.LogText() << program.Errors();

    CScopedEnvironment pipes("KVT_PIPE_DIR", program.PipeFolder().c_str());
    const std::string socket = qvPipeServer::SocketPath(qvString(SupervisorPipeName(program.Pid()))).Std();
    std::string first;
    for (const uint64_t start = platform::TickCount(); first.empty() && platform::TickCount() - start < 10000;) {
        first = AskOverPipe(socket, "APP SETTINGS FORM");
        if (first.empty())
            platform::SleepMs(50);
    }
    const std::string second = AskOverPipe(socket, "APP SETTINGS FORM");
    ASSERT_EQ(first.rfind(data + "/common-documents/", 0), 0u) << first << program.Errors();
    EXPECT_NE(first, second);

    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QImage picture(QString::fromStdString(first), "BMP");
    ASSERT_FALSE(picture.isNull());
    // The form at its own size, drawn with this machine's fonts as here.
    EXPECT_EQ(picture.size(), CSetupParametersDialog().size());
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 3u);

    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
}

} // namespace
