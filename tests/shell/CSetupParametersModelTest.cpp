/*
 * Tests how the fields of the setup screen are filled from the numbered parameter map. MapOf
 * builds such a map from plain pairs, and LoadFromParameters turns it into the values shown. Texts
 * are copied, passwords become asterisks and switches become 0 or 1.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/config/CParamSettings.h"
#include "shell/CSetupParametersModel.h"

namespace {

// The names, such as P5, are made up, so the tests depend on the parameter numbers alone.
CParamMap MapOf(const std::map<uint32_t, std::string>& values)
{
    CParamMap map;
    for (const auto& [number, value] : values)
        map.SetAt(number, CParamEntry(CParamAttributes(), "P" + std::to_string(number), value));
    return map;
}

TEST(SetupParametersModel, ShowsTheStoredSetWithPasswordsMasked)
{
    // Both passwords, 2 and 6, have seven characters and so show seven asterisks. The second one
    // appears only because 5 is Y.
    const CParamMap map = MapOf({{1, "user7"}, {2, "s3cret!"}, {3, "rezar.example"}, {4, "50020"},
                                 {5, "Y"}, {6, "abcdefg"}, {7, "Y"}, {8, "Y"}, {9, "N"}, {10, "16"}});
    CSetupParameterValues values;
    CSetupParametersModel::LoadFromParameters(map, values);
    EXPECT_EQ(values.rezarUserId, "user7");
    EXPECT_EQ(values.rezarPassword, "*******");
    EXPECT_EQ(values.host, "rezar.example");
    EXPECT_EQ(values.port, "50020");
    EXPECT_EQ(values.usePassword, 1);
    EXPECT_EQ(values.clientServerPassword, "*******");
    EXPECT_EQ(values.noHostConnect, 1);
    EXPECT_EQ(values.verifyCertificate, 1);
    EXPECT_EQ(values.tray, 0);
    EXPECT_EQ(values.maximumLanes, "16");
}

TEST(SetupParametersModel, OnlyAnExactYTicksABox)
{
    // Neither case nor blanks are forgiven: y, YES and a Y with a space on either side all leave
    // the box empty.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Y", 1}, {"y", 0}, {"N", 0}, {"", 0}, {"YES", 0}, {"Y ", 0}, {" Y", 0},
    };
    for (const auto& [text, ticked] : cases) {
        CSetupParameterValues values;
        CSetupParametersModel::LoadFromParameters(MapOf({{5, text}, {7, text}, {8, text}, {9, text}}), values);
        EXPECT_EQ(values.usePassword, ticked) << '"' << text << '"';
        EXPECT_EQ(values.noHostConnect, ticked) << '"' << text << '"';
        EXPECT_EQ(values.verifyCertificate, ticked) << '"' << text << '"';
        EXPECT_EQ(values.tray, ticked) << '"' << text << '"';
    }
    // A parameter that is missing altogether counts as not ticked.
    CSetupParameterValues absent;
    CSetupParametersModel::LoadFromParameters(CParamMap(), absent);
    EXPECT_EQ(absent.usePassword + absent.noHostConnect + absent.verifyCertificate + absent.tray, 0);
}

TEST(SetupParametersModel, ClientServerPasswordShowsOnlyWhileInUse)
{
    CSetupParameterValues values;
    CSetupParametersModel::LoadFromParameters(MapOf({{5, "N"}, {6, "hidden1"}}), values);
    EXPECT_EQ(values.usePassword, 0);
    EXPECT_EQ(values.clientServerPassword, "");

    // A later load with the use switched off keeps what the field held.
    values.clientServerPassword = "****";
    // The lower-case y counts as off, so the field is left alone rather than emptied. Whoever
    // loads into used values must expect the old mask to remain.
    CSetupParametersModel::LoadFromParameters(MapOf({{5, "y"}, {6, "other"}}), values);
    EXPECT_EQ(values.clientServerPassword, "****");
}

TEST(SetupParametersModel, MaskHasOneAsteriskPerCharacter)
{
    // Blanks count like other characters, so "pass word" gives nine asterisks, and an empty secret
    // gives none.
    for (const std::string& secret : std::vector<std::string>{"", "a", "pass word", std::string(31, 'z')})
        EXPECT_EQ(CSetupParametersModel::MaskText(secret), std::string(secret.size(), '*'));
}

} // namespace
