/*
 * Checks the numbered parameter set: its default table, the validation by type, the text form, map
 * comparison and the dump. The text form is the version followed by the values in number order,
 * each closed by a semicolon, so the position of a token alone decides which parameter it belongs
 * to. Parsing starts from the defaults and puts each token through the validation of its entry,
 * keeping the default where the token is refused. The default destination host comes from the
 * global deployment settings, which the fixture therefore sets before each of its tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamSettings.h"

namespace {

const char* const kHost = "rezar.test.example";

class ParamSettings : public ::testing::Test {
protected:
    // Set again for every test, because one test below replaces the host in these global settings.
    void SetUp() override { g_DeploymentSettings.Set(kDefaultDestinationHostSetting, kHost); }
    static CParamSettings Defaults()
    {
        CParamSettings s;
        s.SetDefaults();
        return s;
    }
    // Returns the set after a refused parse too, so that a caller can check what a refusal leaves
    // behind.
    static CParamSettings Parsed(const std::string& text, bool expected)
    {
        CParamSettings s;
        EXPECT_EQ(s.Parse(text), expected) << text;
        return s;
    }
    // The values of numbers 0..12, in order.
    static std::vector<std::string> Values(const CParamSettings& s)
    {
        std::vector<std::string> v;
        const CParamMap map = s.GetParamMap();
        // A missing number reads as empty text, so the vector has 13 elements for a partial set as
        // well.
        for (uint32_t n = 0; n <= 12; ++n)
            v.push_back(map.GetValue(n));
        return v;
    }
    // The index is the parameter number: element 3 is the host, element 6 the empty password.
    const std::vector<std::string> m_DefaultValues = {"12", "0", "0", kHost, "50020", "N", "",
                                                      "N",  "Y", "N", "1",   "00",    "0"};
};

TEST_F(ParamSettings, DefaultsFollowTheTable)
{
    struct Row {
        uint32_t number;
        std::string key, type;
        int32_t minimum, maximum;
        bool limited;
        std::string value;
    };
    // Minimum and maximum limit the length of the text, not its numeric value: NS1 with 1 and 5
    // means one to five digits. The YN1 rows carry 0 and 0 but are not limited, since their type
    // alone fixes what they accept.
    const std::vector<Row> table = {
        {0, "NUMPARMS", "NS1", 1, 2, true, "12"},
        {1, "REZAR USER ID", "NS1", 1, 20, true, "0"},
        {2, "REZAR PASSWORD", "NS1", 1, 20, true, "0"},
        {3, "DESTINATION HOST", "AN2", 1, 30, true, kHost},
        {4, "DESTINATION PORT", "NS1", 1, 5, true, "50020"},
        {5, "USE ZENT CLIENT/SERVER PASSWORD", "YN1", 0, 0, false, "N"},
        {6, "ZENT CLIENT/SERVER PASSWORD", "AN2", 0, 12, true, ""},
        {7, "DO NOT CONNECT TO HOST ON STARTUP", "YN1", 0, 0, false, "N"},
        {8, "VERIFY SSL CERTIFICATE", "YN1", 0, 0, false, "Y"},
        {9, "GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, false, "N"},
        {10, "NUMBER OF LANES", "NS1", 1, 2, true, "1"},
        {11, "LANE SPECIAL", "AN1", 2, 6, true, "00"},
        {12, "LANE IDS", "AN2", 1, 300, true, "0"},
    };
    const CParamSettings s = Defaults();
    EXPECT_EQ(s.GetVersion(), "1");
    const CParamMap map = s.GetParamMap();
    // There are 13 entries, numbers 0 to 12, although the value of number 0 is 12.
    ASSERT_EQ(map.GetCount(), table.size());
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        const CParamEntry* e = map.Lookup(row.number);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetName(), row.key);
        EXPECT_EQ(e->GetAttributes().GetType(), row.type);
        EXPECT_EQ(e->GetAttributes().GetMinimum(), row.minimum);
        EXPECT_EQ(e->GetAttributes().GetMaximum(), row.maximum);
        EXPECT_EQ(e->GetAttributes().IsLimited(), row.limited);
        EXPECT_EQ(e->GetValue(), row.value);
    }
    EXPECT_EQ(map.GetValue(13), "");
    EXPECT_TRUE(s.IsFull());
}

TEST_F(ParamSettings, DefaultsSerialiseToTheirTextByteForByte)
{
    // The empty password still takes its place: the two semicolons after N close number 5 and the
    // empty number 6. Without that place the later values would each move down by one number.
    EXPECT_EQ(Defaults().Serialize(), "1;12;0;0;rezar.test.example;50020;N;;N;Y;N;1;00;0;");
    // A fresh set has no entries: the version alone.
    EXPECT_EQ(CParamSettings().Serialize(), "1;");
}

TEST_F(ParamSettings, DestinationHostDefaultComesFromTheDeployment)
{
    struct Case {
        std::string setting, host;
    };
    // The host must satisfy the entry's own rule, one to 30 printable bytes. The 30-character name
    // is therefore taken, while the one with 31 gives way to localhost.
    const Case cases[] = {
        {"txn.rezar.example", "txn.rezar.example"},
        {"a-name-that-is-30-characters-x", "a-name-that-is-30-characters-x"},
        // A deployment value the parameter could never hold is not taken.
        {"", "localhost"},
        {"a-name-that-is-31-characters-xx", "localhost"},
        {"bad\x01host", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        g_DeploymentSettings.Set(kDefaultDestinationHostSetting, c.setting);
        EXPECT_EQ(Defaults().GetParamMap().GetValue(kParamDestinationHost), c.host);
        EXPECT_EQ(DefaultDestinationHost(), c.host);
    }
}

TEST(ParamAttributes, DefaultValueByType)
{
    struct Case {
        std::string type;
        int32_t minimum, maximum;
        std::string value;
    };
    // The default is as many zeros as the minimum length asks for, so NS1 with minimum 3 gives
    // 000. NS1 and AN1 give at least one zero even for a minimum of 0 or below, while AN2 then
    // gives empty text. YN1 gives N whatever its limits, and a type outside these four has no
    // default text.
    const Case cases[] = {
        {"NS1", 1, 20, "0"},  {"NS1", 3, 5, "000"}, {"NS1", 0, 5, "0"}, {"NS1", -2, 5, "0"},
        {"AN1", 2, 6, "00"},  {"AN1", 0, 6, "0"},   {"AN2", 0, 12, ""}, {"AN2", 1, 300, "0"},
        {"AN2", 3, 9, "000"}, {"AN2", -1, 5, ""},   {"YN1", 0, 0, "N"}, {"YN1", 4, 9, "N"},
        {"INV", 0, 0, ""},    {"XYZ", 3, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.minimum));
        EXPECT_EQ(CParamAttributes(c.type, c.minimum, c.maximum).DefaultValue(), c.value);
    }
    // Attributes built without arguments are of type INV, which the validation test shows to
    // accept nothing.
    const CParamAttributes placeholder;
    EXPECT_EQ(placeholder.GetType(), "INV");
    EXPECT_FALSE(placeholder.IsLimited());
}

// Every rule of the parameter table, through the entries that the defaults build.
TEST_F(ParamSettings, ValuesAreValidatedByTheirParametersType)
{
    struct Case {
        uint32_t number;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        // NS1 1..2
        {0, "12", true}, {0, "1", true}, {0, "", false}, {0, "123", false}, {0, "1a", false},
        // NS1 1..20: digits only, length counted in bytes
        {1, "12345678901234567890", true}, {1, "123456789012345678901", false}, {1, "-1", false},
        {1, " 1", false}, {1, "1.0", false}, {2, "0", true}, {2, "", false}, {2, "A1", false},
        // AN2 1..30: printable bytes 0x20..0x7F
        {3, "txn host.example:443", true}, {3, "", false}, {3, std::string(30, 'h'), true},
        {3, std::string(31, 'h'), false}, {3, "caf\xE9", false}, {3, "tab\there", false},
        {3, "del\x7F", true}, {3, "\x80", false},
        // NS1 1..5: no numeric range
        {4, "65536", true}, {4, "00000", true}, {4, "123456", false}, {4, "5002O", false},
        // YN1: exactly Y or N
        {5, "Y", true}, {5, "N", true}, {5, "y", false}, {5, "Yes", false}, {5, "", false}, {5, "Y ", false},
        {7, "N", true}, {8, "n", false}, {9, "Y", true},
        // AN2 0..12: may be empty
        {6, "", true}, {6, "Pa ss-word!;", true}, {6, "thirteen-chr!", false}, {6, "\x1b", false},
        {10, "99", true}, {10, "100", false}, {10, "", false},
        // AN1 2..6: letters and digits only
        {11, "Ab12", true}, {11, "A", false}, {11, "ABCDEFG", false}, {11, "A-1", false}, {11, "A 1", false},
        {11, "\xC0\xC1", false},
        // AN2 1..300
        {12, "1$2$3", true}, {12, std::string(300, '9'), true}, {12, std::string(301, '9'), false},
    };
    const CParamMap map = Defaults().GetParamMap();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " '" + c.value + "'");
        // A copy of the entry, so each case starts from the default value and not from what an
        // earlier case stored.
        CParamEntry entry = *map.Lookup(c.number);
        const std::string before = entry.GetValue();
        // Validate and SetValue must agree, and a refused SetValue must leave the old value. For
        // number 0, setting 123 returns false and the value stays 12.
        EXPECT_EQ(entry.GetAttributes().Validate(c.value), c.valid);
        EXPECT_EQ(entry.SetValue(c.value), c.valid);
        EXPECT_EQ(entry.GetValue(), c.valid ? c.value : before);
    }
    // An unusable type is refused before its limits matter: abc would fit a length of 0 to 10.
    EXPECT_FALSE(CParamAttributes().Validate(""));
    EXPECT_FALSE(CParamAttributes("INV", 0, 10).Validate("abc"));
}

TEST_F(ParamSettings, ParseRefusesOtherVersionsAndKeepsTheDefaults)
{
    const std::string valid = "12;5;7;h;1;Y;pw;Y;N;Y;2;AB;1$2;";
    // The first token must be exactly 1; a leading blank or 1.0 is another version. The last text
    // has no version in front, so its first value, 12, is read as one and refused.
    for (const std::string& text : {"2;" + valid, std::string(), std::string(";"), " 1;" + valid, "1.0;" + valid,
                                    "Z;" + valid, valid}) {
        const CParamSettings s = Parsed(text, false);
        EXPECT_EQ(Values(s), m_DefaultValues);
        EXPECT_EQ(s.GetVersion(), "1");
    }
}

TEST_F(ParamSettings, ParseTakesTheValidValuesAndDropsTheOthers)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> values;
    };
    // The first token is the version and the one after it belongs to number 0. In 1;12;123;456 the
    // values therefore go to numbers 0, 1 and 2, and the remaining ten numbers read an empty
    // token. Of those only number 6 allows empty text; the others refuse it and keep their
    // defaults.
    const std::vector<Case> cases = {
        {"every value taken", "1;12;55;777;host.example;443;Y;secret;Y;N;Y;4;L1;1$2$3$4;",
         {"12", "55", "777", "host.example", "443", "Y", "secret", "Y", "N", "Y", "4", "L1", "1$2$3$4"}},
        {"letters in the user id keep its default", "1;12;ABC;777;h;443;Y;pw;N;Y;N;1;00;0;",
         {"12", "0", "777", "h", "443", "Y", "pw", "N", "Y", "N", "1", "00", "0"}},
        {"only the version: the empty password is taken, the rest stay", "1;", m_DefaultValues},
        {"a short text: missing tokens read as empty", "1;12;123;456",
         {"12", "123", "456", kHost, "50020", "N", "", "N", "Y", "N", "1", "00", "0"}},
        {"a stored password is emptied by an empty token", "1;12;0;0;h;1;Y;;N;Y;N;1;00;0;",
         {"12", "0", "0", "h", "1", "Y", "", "N", "Y", "N", "1", "00", "0"}},
        {"tokens after the thirteenth are ignored", "1;12;1;2;h;3;N;p;N;N;N;5;AA;9;extra;more",
         {"12", "1", "2", "h", "3", "N", "p", "N", "N", "N", "5", "AA", "9"}},
        {"no closing separator", "1;12;1;2;h;3;N;p;N;N;N;5;AA;9",
         {"12", "1", "2", "h", "3", "N", "p", "N", "N", "N", "5", "AA", "9"}},
        {"every value invalid", "1;x;x;x;\x01;x;x;0123456789abc;x;x;x;x;a-b;" + std::string(301, 'z') + ";",
         {"12", "0", "0", kHost, "50020", "N", "", "N", "Y", "N", "1", "00", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parse returns true in each case, even with every value invalid: only the version decides
        // its result, so a caller cannot learn from it that values were dropped.
        EXPECT_EQ(Values(Parsed(c.text, true)), c.values);
    }
}

TEST_F(ParamSettings, SerializeAndParseRoundTrip)
{
    const CParamSettings source = Parsed("1;12;55;777;host.example;443;Y;s3cr3t pw;Y;N;Y;4;L1;1$2$3$4;", true);
    const std::string text = source.Serialize();
    EXPECT_EQ(text, "1;12;55;777;host.example;443;Y;s3cr3t pw;Y;N;Y;4;L1;1$2$3$4;");
    const CParamSettings back = Parsed(text, true);
    // Compares names and attributes too, which the text does not carry and Parse has to supply
    // from the defaults.
    EXPECT_TRUE(ParamMapsEqual(source.GetParamMap(), back.GetParamMap()));
}

TEST_F(ParamSettings, SerializeSkipsMissingNumbers)
{
    CParamMap map = Defaults().GetParamMap();
    CParamMap partial;
    // Number 4 goes in before number 0, yet the text comes out in number order.
    partial.SetAt(4, *map.Lookup(4));
    partial.SetAt(0, *map.Lookup(0));
    CParamSettings s;
    EXPECT_TRUE(s.SetParamMap(partial));
    // Missing numbers leave no empty token behind, so this text does not read back as the same
    // set: 50020 would land in number 1 instead of 4. IsFull tells such a set apart.
    EXPECT_EQ(s.Serialize(), "1;12;50020;");
    EXPECT_FALSE(s.IsFull());
}

TEST_F(ParamSettings, MapsAreEqualOnlyWhenEveryEntryMatches)
{
    const CParamMap base = Defaults().GetParamMap();
    struct Case {
        const char* name;
        CParamEntry changed;   // put in place of entry 5
        bool equal;
    };
    const CParamEntry five = *base.Lookup(5);
    // Each case after the first differs from entry 5 in a single field. The changed name differs
    // only in the case of its last letter, so names are compared case-sensitively.
    const Case cases[] = {
        {"same entry", five, true},
        {"value", CParamEntry(five.GetAttributes(), five.GetName(), "Y"), false},
        {"name", CParamEntry(five.GetAttributes(), "USE ZENT CLIENT/SERVER PASSWORd", "N"), false},
        {"type", CParamEntry(CParamAttributes("AN2", 0, 0), five.GetName(), "N"), false},
        {"minimum", CParamEntry(CParamAttributes("YN1", 1, 0), five.GetName(), "N"), false},
        {"maximum", CParamEntry(CParamAttributes("YN1", 0, 1), five.GetName(), "N"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CParamMap other = base;
        other.SetAt(5, c.changed);
        EXPECT_EQ(ParamMapsEqual(base, other), c.equal);
        // Compared both ways round, so that the result cannot depend on which map is walked.
        EXPECT_EQ(ParamMapsEqual(other, base), c.equal);
    }
    // Same count, different numbers; and a different count.
    CParamMap moved = base;
    // Entry 13 is added, not moved: 14 entries against 13, with all of the base's entries still
    // matching.
    moved.SetAt(13, five);
    EXPECT_FALSE(ParamMapsEqual(base, moved));
    CParamMap renumbered;
    // Entry 12 goes under 13, so both maps have 13 entries and only the numbers give the
    // difference away. A comparison must therefore cope with a number that the other map does not
    // have.
    for (const auto& [n, e] : base)
        renumbered.SetAt(n == 12 ? 13 : n, e);
    EXPECT_FALSE(ParamMapsEqual(base, renumbered));
    EXPECT_TRUE(ParamMapsEqual(CParamMap(), CParamMap()));
}

TEST_F(ParamSettings, MapCopiesAreIndependent)
{
    CParamSettings s = Defaults();
    CParamMap copy = s.GetParamMap();
    // Lookup points into the copied map, so the change reaches that copy and not the settings it
    // came from.
    copy.Lookup(1)->SetValue("99");
    EXPECT_EQ(s.GetParamMap().GetValue(1), "0");
    CParamMap assigned;
    assigned.Assign(copy);
    // Assigning a map to itself must keep its entries; clearing the target before copying would
    // lose them.
    assigned.Assign(assigned);
    EXPECT_EQ(assigned.GetValue(1), "99");
    EXPECT_TRUE(ParamMapsEqual(assigned, copy));
    // Only now does the changed value reach the settings. Replacing the map leaves the version as
    // it was.
    EXPECT_TRUE(s.SetParamMap(copy));
    EXPECT_EQ(s.GetParamMap().GetValue(1), "99");
    EXPECT_EQ(s.GetVersion(), "1");
}

TEST_F(ParamSettings, DumpMasksBothPasswords)
{
    const CParamSettings s = Parsed("1;12;55;9876;host.example;443;Y;Zent-Secret;Y;N;Y;4;L1;1$2$3$4;", true);
    // Each line holds the number, name, type, minimum, maximum and value, joined by points.
    // Numbers 2 and 6 show four stars in place of their value, so neither the password nor its
    // length reaches the dump.
    EXPECT_EQ(s.Dump(),
              "Param Settings:\n"
              "Ver=1\n"
              "No.0 NUMPARMS.NS1.1.2.12\n"
              "No.1 REZAR USER ID.NS1.1.20.55\n"
              "No.2 REZAR PASSWORD.NS1.1.20.****\n"
              "No.3 DESTINATION HOST.AN2.1.30.host.example\n"
              "No.4 DESTINATION PORT.NS1.1.5.443\n"
              "No.5 USE ZENT CLIENT/SERVER PASSWORD.YN1.0.0.Y\n"
              "No.6 ZENT CLIENT/SERVER PASSWORD.AN2.0.12.****\n"
              "No.7 DO NOT CONNECT TO HOST ON STARTUP.YN1.0.0.Y\n"
              "No.8 VERIFY SSL CERTIFICATE.YN1.0.0.N\n"
              "No.9 GO TO SYSTEM TRAY WHEN MINIMIZED.YN1.0.0.Y\n"
              "No.10 NUMBER OF LANES.NS1.1.2.4\n"
              "No.11 LANE SPECIAL.AN1.2.6.L1\n"
              "No.12 LANE IDS.AN2.1.300.1$2$3$4\n");
    // Masked whatever the value's length, the empty one too.
    const std::string defaults = Defaults().Dump();
    // Number 6 is empty in the defaults, and the stars hide even that.
    EXPECT_NE(defaults.find("No.6 ZENT CLIENT/SERVER PASSWORD.AN2.0.12.****\n"), std::string::npos);
    EXPECT_NE(defaults.find("No.2 REZAR PASSWORD.NS1.1.20.****\n"), std::string::npos);
    // A fresh set has a version but no entries, so the dump ends after its heading.
    EXPECT_EQ(CParamSettings().Dump(), "Param Settings:\nVer=1\n");
}

} // namespace
