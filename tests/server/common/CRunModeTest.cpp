/*
 * Checks how process arguments are joined into one command line and how that line yields the
 * service flag, the supervisor flag and the device id. In these cases the supervisor flag is set
 * exactly when a usable id was read, and an unusable line leaves no id behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/CRunMode.h"

namespace {

TEST(RunMode, ReadsTheCommandLine)
{
    struct Case {
        std::string commandLine;
        bool usable, service, supervisor;
        std::string deviceId;
    };
    // Switches are case-sensitive: the mixed-case row is usable but sets nothing. Brackets count
    // only after the id switch, so an earlier [XY99] is passed over. The split literals keep the
    // hex escapes from swallowing the digits that follow.
    const std::vector<Case> cases = {
        {"", true, false, false, ""},
        {"/started_as_service", true, true, false, ""},
        {"/device_id=[AB12]", true, false, true, "AB12"},
        {"/device_id=[AB12] /started_as_service", true, true, true, "AB12"},
        {"/started_as_service /device_id=[Lane 7-A]", true, true, true, "Lane 7-A"},
        {"/device_id=[7]", false, false, false, ""},
        {"/device_id=[]", false, false, false, ""},
        {"/device_id=AB12", false, false, false, ""},
        {"/device_id=]AB12[", false, false, false, ""},
        {"[XY99] /device_id=AB12", false, false, false, ""},
        {"[XY99] /device_id=[AB12]", true, false, true, "AB12"},
        {"/Started_As_Service /DEVICE_ID=[AB12]", true, false, false, ""},
        // Ids that could add or split fields of the messages they travel in.
        {"/device_id=[AB=12]", false, false, false, ""},
        {"/device_id=[AB|12]", false, false, false, ""},
        {"/device_id=[AB\x1c" "12]", false, false, false, ""},
        {"/device_id=[AB\n12]", false, false, false, ""},
        {"/device_id=[AB\xe9" "12]", false, false, false, ""},
    };
    for (const auto& c : cases) {
        CRunMode mode;
        EXPECT_EQ(mode.SetFromCommandLine(c.commandLine), c.usable) << c.commandLine;
        EXPECT_EQ(mode.StartedAsService(), c.service) << c.commandLine;
        EXPECT_EQ(mode.StartedBySupervisor(), c.supervisor) << c.commandLine;
        EXPECT_EQ(mode.GetDeviceId(), c.deviceId) << c.commandLine;
    }
}

TEST(RunMode, JoinsTheArguments)
{
    const char* argv[] = {"corvanta", "/started_as_service", "/device_id=[Lane", "7]"};
    // An id containing a space arrives as two arguments, and joining with one space restores it.
    // The program name is left out, so a lone argv[0] gives an empty line.
    EXPECT_EQ(CRunMode::CommandLineText(4, argv), "/started_as_service /device_id=[Lane 7]");
    EXPECT_EQ(CRunMode::CommandLineText(1, argv), "");
}

} // namespace
