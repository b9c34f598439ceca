#include <gtest/gtest.h>

#include <string>

#include "server/common/CDeploymentSettings.h"

namespace {

// A number setting is the deployment's word only when it is a whole number in range;
// anything else leaves the product's default.
TEST(DeploymentSettings, ANumberSettingOutsideItsRangeOrNotANumberKeepsTheDefault)
{
    struct Case {
        const char* text;
        long expected;
    };
    const Case cases[] = {
        {"", 4}, {"12", 12}, {"1", 1}, {"200", 200}, {"0", 4}, {"201", 4},
        {"-3", 4}, {"3x", 4}, {" 7", 4}, {"9999999999", 4},
    };
    CDeploymentSettings settings;
    for (const Case& c : cases) {
        settings.Set(kSettingLaneLoginsPerAddress, c.text);
        EXPECT_EQ(settings.GetNumber(kSettingLaneLoginsPerAddress, 4, 1, 200), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(settings.GetNumber("NOT_SET", 256, 1, 1024), 256);
}

} // namespace
