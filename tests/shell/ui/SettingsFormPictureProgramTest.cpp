/*
 * Launches the real program as a service without a display, asks it twice over its pipe for a
 * picture of the settings form and opens the first BMP it names. The test OLMS, both configuration
 * files and the changed environment have to be in place before the launch, since the child starts
 * from them. Requests go through the supervisor's command-line tool, whose answer comes back by
 * way of a text file in the work folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include <QImage>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"

namespace {

// The supervisor's request through its tool, over the program's real pipe; "" when
// no answer came.
std::string AskOverPipe(const CTestProgram& program, const std::string& work, const std::string& verb)
{
    // One file serves both requests: the shell empties it before the tool starts, so an earlier
    // answer is not read as a new one.
    const std::string out = work + "/answer.txt";
    const std::string command = "KVT_PIPE_DIR='" + program.PipeFolder() + "' '" KVT_SUPERVISOR_CLIENT_PATH "' --pid " +
                                std::to_string(program.Pid()) + " '" + verb + "' >'" + out + "' 2>/dev/null";
    std::string answer;
    // A tool that fails and a file that cannot be read both give the empty string, which the
    // test's loop takes as a reason to ask again.
    if (std::system(command.c_str()) != 0 || platform::ReadWholeFile(out, answer) != platform::ReadResult::Ok)
        return "";
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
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
    // The port is asked of the running OLMS, so Start has to come before this.
    const std::string settings = "CA_FILE=" + CTestCertificates::Shared().CaFile() + "\nOLMS_PRIMARY_HOST=localhost\nOLMS_SECONDARY_HOST=localhost\n"
                                 "OLMS_PORT=" + std::to_string(olms.Port()) + "\n";
    ASSERT_TRUE(platform::WriteFileAtomic(config + "/corvanta.conf", settings));
    ASSERT_TRUE(platform::WriteFileAtomic(config + "/keys.conf", CTestOlmsSetup::KeysFileText()));

    // The program inherits the data folder and has no display.
    const std::string data = work + "/data";
    CScopedEnvironment dataHome("XDG_DATA_HOME", data.c_str());
    CScopedEnvironment noDisplay("DISPLAY", nullptr);
    CTestProgram program(KVT_CORVANTA_PATH, work);
    program.SetTestSettings(CTestProgram::QuickLaneSettings());
    ASSERT_TRUE(program.Launch({"/started_as_service", "/device_id=[AB12]"}, config, work + "/state"));
    // The pipe is served from the start of the interfaces on, whatever comes of them.
    ASSERT_TRUE(program.WaitForLog("OLMS Parameter Request")) << program.LogText() << program.Errors();

    std::string first;
    // Only an empty answer is asked for again, for about ten seconds; an error text ends the loop
    // too and then fails the check of the path.
    for (const uint64_t start = platform::TickCount(); first.empty() && platform::TickCount() - start < 10000;) {
        first = AskOverPipe(program, work, "APP SETTINGS FORM");
        if (first.empty())
            platform::SleepMs(50);
    }
    const std::string second = AskOverPipe(program, work, "APP SETTINGS FORM");
    ASSERT_EQ(first.rfind(data + "/common-documents/", 0), 0u) << first << program.Errors();
    EXPECT_NE(first, second);

    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QImage picture(QString::fromStdString(first), "BMP");
    ASSERT_FALSE(picture.isNull());
    // The form at its own size, drawn with this machine's fonts as here.
    EXPECT_EQ(picture.size(), CSetupParametersDialog().size());
    // A blank picture would give a single colour; every second pixel in each direction is enough
    // to tell.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 3u);

    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
}

} // namespace
