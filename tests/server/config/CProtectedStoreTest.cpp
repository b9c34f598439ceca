/*
 * Checks the store that keeps the parameter set encrypted in one file and the installation's
 * random number in another, and then the start-up check that refuses an unconfigured set. Loading
 * reads the file, opens it with a key derived from the deployment secret and makes the result
 * current; a set that is given must be written before it becomes current. Helpers here seal and
 * open the file with the same key, independently of the store, so the tests compare both what is
 * in memory and what is on disk. A file that cannot be read or opened must survive untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "platform/MessageLoop.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CAtRestCipher.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CTempFolder.h"

namespace {

namespace fs = std::filesystem;

const char* const kHost = "rezar.test.example";
// The host in this text is the one that SetUp puts in the deployment settings; the two have to
// change together.
const std::string kDefaultText = "1;12;0;0;rezar.test.example;50020;N;;N;Y;N;1;00;0;";
// Parameters 2 and 6 are the Rezar and the client/server password.
const std::string kRezarPassword = "90210775";
const std::string kClientPassword = "sEcr3tPw";
// Each value is valid and, apart from number 0, differs from its default, so a value that fell
// back would show in the text.
const std::string kConfiguredText =
    "1;12;55;" + kRezarPassword + ";host.example;443;Y;" + kClientPassword + ";N;Y;N;2;AB;1$2;";
const std::string kSecret = "StoreTestSecret-6r2ohzyM6XHoiIDd";

std::string ReadFile(const fs::path& path)
{
    // A file that is missing or cannot be opened gives empty text, not a failure.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // store reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

// The text the medium opens to with the test's secret ("<not sealed>" when it does not).
std::string Opened(const fs::path& path)
{
    CAtRestCipher cipher;
    std::string text;
    // The purpose is part of the derivation, so it has to be the one the store uses or its files
    // would not open here.
    EXPECT_TRUE(cipher.DeriveKey(kSecret, kParamKeyPurpose));
    return cipher.Open(ReadFile(path), text) ? text : "<not sealed>";
}

// The second argument lets a test seal with a secret that the store does not have.
std::string Sealed(const std::string& text, const std::string& secret = kSecret)
{
    CAtRestCipher cipher;
    std::string sealed;
    EXPECT_TRUE(cipher.DeriveKey(secret, kParamKeyPurpose));
    EXPECT_TRUE(cipher.Seal(text, sealed));
    return sealed;
}

// Parse returns true even when it drops values, so the text given here must be valid throughout.
CParamSettings Settings(const std::string& text)
{
    CParamSettings s;
    EXPECT_TRUE(s.Parse(text));
    return s;
}

class ProtectedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty folder path the file names below would be relative and end up in the
        // working directory.
        ASSERT_FALSE(m_Dir.Path().empty());
        g_DeploymentSettings.Set(kDefaultDestinationHostSetting, kHost);
        // Stores built without a secret source of their own take this one.
        g_DeploymentSettings.SetKey(kParamStoreSecretKey, kSecret);
    }
    fs::path ParamFile() const { return fs::path(m_Dir.Path()) / kParamFileName; }
    fs::path RandomFile() const { return fs::path(m_Dir.Path()) / kRandomFileName; }

    CTempFolder m_Dir{"kvt-store"};
};

TEST_F(ProtectedStore, LoadTellsWhatTheMediumHeld)
{
    using R = CProtectedStore::ELoadResult;
    // Number 4 is 44x, which is not all digits; everything else equals the configured text.
    const std::string invalidPort = "1;12;55;" + kRezarPassword + ";host.example;44x;Y;" + kClientPassword + ";N;Y;N;2;AB;1$2;";
    struct Case {
        const char* name;
        std::optional<std::string> stored;   // none: no file
        R result;
        std::string current;   // the current set as text
        std::string medium;    // what the medium opens to afterwards
        bool unchanged;        // the medium's bytes stay as they were
    };
    // A missing file or another version leads to the defaults, which are also written. A clear
    // text of version 1 is sealed as it stood, without the repaired value: with 44x the current
    // set has port 50020 while the file still opens to 44x. Replacing the first character by 2
    // changes the version and nothing else.
    const Case cases[] = {
        {"first run", std::nullopt, R::Absent, kDefaultText, kDefaultText, false},
        {"empty file", "", R::OtherVersion, kDefaultText, kDefaultText, false},
        {"other version", Sealed("2" + kConfiguredText.substr(1)), R::OtherVersion, kDefaultText, kDefaultText, false},
        {"other version in the clear form", "2" + kConfiguredText.substr(1), R::OtherVersion, kDefaultText,
         kDefaultText, false},
        {"configured", Sealed(kConfiguredText), R::Taken, kConfiguredText, kConfiguredText, true},
        // Read once, then written back encrypted as it stood.
        {"configured in the clear form", kConfiguredText, R::Taken, kConfiguredText, kConfiguredText, false},
        // The invalid port is read as its default; the text is not written back.
        {"one invalid value", Sealed(invalidPort), R::Taken,
         "1;12;55;" + kRezarPassword + ";host.example;50020;Y;" + kClientPassword + ";N;Y;N;2;AB;1$2;", invalidPort,
         true},
        {"one invalid value in the clear form", invalidPort, R::Taken,
         "1;12;55;" + kRezarPassword + ";host.example;50020;Y;" + kClientPassword + ";N;Y;N;2;AB;1$2;", invalidPort,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves no file behind for the first-run case, which writes none.
        fs::remove(ParamFile());
        if (c.stored)
            WriteFile(ParamFile(), *c.stored);
        CProtectedStore store(m_Dir.Path());
        EXPECT_TRUE(store.LoadParams());
        EXPECT_EQ(store.GetLoadResult(), c.result);
        EXPECT_EQ(store.GetParams().Serialize(), c.current);
        EXPECT_TRUE(store.GetParams().IsFull());
        const std::string raw = ReadFile(ParamFile());
        EXPECT_EQ(Opened(ParamFile()), c.medium);
        if (c.unchanged) {
            // Opened compares only the plain text and would not notice the file being sealed
            // again; the raw bytes do.
            EXPECT_EQ(raw, *c.stored);
        }
        // The state folder alone shows neither password.
        EXPECT_EQ(raw.find(kRezarPassword), std::string::npos);
        EXPECT_EQ(raw.find(kClientPassword), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(ParamFile().c_str(), &st), 0);
        if (!c.unchanged) {
            // Checked only where the store wrote the file. In the other cases WriteFile made it,
            // with whatever mode the process's umask allowed.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

// A medium that does not decrypt is one that cannot be read: the defaults in memory,
// the medium left as it is, the failure logged.
TEST_F(ProtectedStore, MediumThatDoesNotDecryptIsNeverErased)
{
    std::string flipped = Sealed(kConfiguredText);
    flipped[flipped.size() / 2] ^= 0x01;
    std::string wrongTag = Sealed(kConfiguredText);
    wrongTag.back() ^= 0x80;
    std::string wrongMagic = Sealed(kConfiguredText);
    // Without its first byte intact the text is not recognised as sealed, and it is not a clear
    // parameter text either. It must count as unreadable and not as another version, which would
    // be replaced by the defaults.
    wrongMagic[0] = 'X';
    struct Case {
        const char* name;
        std::string stored;
        CProtectedStore::SecretSource secret;
        int32_t code;
    };
    const auto none = [](std::string&) { return false; };
    // An empty secret source leaves the store with the secret from SetUp; only the last case
    // replaces it. A missing secret has its own code, 10007, while a file that does not open with
    // the secret gives 10003.
    const Case cases[] = {
        {"sealed with another secret", Sealed(kConfiguredText, "another secret"), {}, 10003},
        {"a ciphertext byte changed", flipped, {}, 10003},
        {"the tag changed", wrongTag, {}, 10003},
        {"neither sealed nor the clear form", wrongMagic, {}, 10003},
        {"no secret in the key settings", Sealed(kConfiguredText), none, 10007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(ParamFile(), c.stored);
        CProtectedStore store(m_Dir.Path(), {}, c.secret);
        EXPECT_FALSE(store.LoadParams());
        EXPECT_EQ(store.GetLoadResult(), CProtectedStore::ELoadResult::Unreadable);
        EXPECT_EQ(store.GetLastStatus().code, c.code);
        EXPECT_EQ(store.GetParams().Serialize(), kDefaultText);
        // The raw bytes are compared, so writing the defaults over the file would fail here even
        // though loading reported an error.
        EXPECT_EQ(ReadFile(ParamFile()), c.stored);
    }
}

TEST_F(ProtectedStore, NothingIsStoredWithoutTheSecret)
{
    CProtectedStore store(m_Dir.Path(), {}, [](std::string&) { return false; });
    // With no file there is nothing to decrypt, so loading succeeds with the defaults in memory.
    // They are not written, since without a key they could only go to disk in the clear.
    EXPECT_TRUE(store.LoadParams());
    EXPECT_FALSE(fs::exists(ParamFile()));
    EXPECT_FALSE(store.SetParams(Settings(kConfiguredText)));
    EXPECT_EQ(store.GetLastStatus().code, 10007);
    EXPECT_EQ(store.GetLastStatus().text, "Param Settings key missing - PARAM_STORE_SECRET");
    // The set was refused before it became current, so memory still agrees with what a restart
    // would load.
    EXPECT_EQ(store.GetParams().Serialize(), kDefaultText);
    EXPECT_FALSE(fs::exists(ParamFile()));
}

// Tests may run as root, which reads every file: a folder stands in for a medium
// that cannot be read.
TEST_F(ProtectedStore, UnreadableMediumIsNeverErased)
{
    fs::create_directory(ParamFile());
    WriteFile(ParamFile() / "keep", "operator's data");
    CProtectedStore store(m_Dir.Path());
    EXPECT_FALSE(store.LoadParams());
    EXPECT_EQ(store.GetLoadResult(), CProtectedStore::ELoadResult::Unreadable);
    EXPECT_EQ(store.GetLastStatus().code, 10003);
    // The defaults, in memory only.
    EXPECT_EQ(store.GetParams().Serialize(), kDefaultText);
    EXPECT_TRUE(fs::is_directory(ParamFile()));
    // The file inside proves that the folder was neither emptied nor replaced by a parameter file.
    EXPECT_EQ(ReadFile(ParamFile() / "keep"), "operator's data");
}

TEST_F(ProtectedStore, SetParamsMakesTheSetPersistentAndCurrent)
{
    CProtectedStore store(m_Dir.Path());
    ASSERT_TRUE(store.LoadParams());
    const CParamSettings before = store.GetParams();
    ASSERT_TRUE(store.SetParams(Settings(kConfiguredText)));
    // A copy is a snapshot.
    EXPECT_EQ(before.Serialize(), kDefaultText);
    EXPECT_EQ(store.GetParams().Serialize(), kConfiguredText);
    // The values come in the order of the numbers asked for, and an unknown number, 99, gives
    // empty text in its place.
    EXPECT_EQ(store.GetParamValues({1, 2, 3, 99}), (std::vector<std::string>{"55", kRezarPassword, "host.example", ""}));
    EXPECT_EQ(Opened(ParamFile()), kConfiguredText);

    // A second store on the same folder stands for a restart: it has only the file to go by.
    CProtectedStore nextRun(m_Dir.Path());
    ASSERT_TRUE(nextRun.LoadParams());
    EXPECT_EQ(nextRun.GetParams().Serialize(), kConfiguredText);

    ASSERT_TRUE(nextRun.ResetParams());
    EXPECT_EQ(nextRun.GetParams().Serialize(), kDefaultText);
    // The reset reaches the file as well, so the next start loads the defaults and not the old
    // set.
    EXPECT_EQ(Opened(ParamFile()), kDefaultText);
}

TEST_F(ProtectedStore, SetParamsRefusalsChangeNothing)
{
    const CParamMap full = Settings(kConfiguredText).GetParamMap();
    // Builds a set that Parse would never give: the CParamEntry constructor takes the value as it
    // is, where SetValue would refuse 460 characters for a maximum of 300.
    auto with = [&](uint32_t number, const std::string& value) {
        CParamMap map = full;
        const CParamEntry& e = *map.Lookup(number);
        map.SetAt(number, CParamEntry(e.GetAttributes(), e.GetName(), value));
        CParamSettings s;
        s.SetParamMap(map);
        return s;
    };
    CParamMap gap = full;
    gap.SetAt(13, *gap.Lookup(12));
    CParamSettings missingOne;
    {
        // Every entry but number 6. Written as text, each later value would move down by one
        // number when read back.
        CParamMap m;
        for (const auto& [n, e] : full)
            if (n != 6)
                m.SetAt(n, e);
        missingOne.SetParamMap(m);
    }
    struct Case {
        const char* name;
        CParamSettings settings;
        int32_t code;
    };
    // The first set serialises to 517 characters: the configured text has 60, of which the lane
    // value takes 3, and 460 replace those. In the last one, pa;ss would read back as two tokens,
    // pa for number 6 and ss for number 7, shifting the rest.
    const Case cases[] = {
        // 13 values of 40 characters: longer than 500, never possible from the table.
        {"would overflow", with(12, std::string(460, '9')), 10002},
        {"a number missing", missingOne, 10006},
        {"a value holding the separator", with(6, "pa;ss"), 10006},
    };
    CProtectedStore store(m_Dir.Path());
    ASSERT_TRUE(store.LoadParams());
    // The configured set goes in first, so that a refusal falling back to the defaults would be
    // noticed.
    ASSERT_TRUE(store.SetParams(Settings(kConfiguredText)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store.SetParams(c.settings));
        EXPECT_EQ(store.GetLastStatus().code, c.code);
        EXPECT_EQ(store.GetParams().Serialize(), kConfiguredText);
        EXPECT_EQ(Opened(ParamFile()), kConfiguredText);
    }
    // This is the status left by the last case, the value with a separator: it shares its text as
    // well as its code with the missing number.
    EXPECT_EQ(store.GetLastStatus().text, "Param Settings incomplete");
    EXPECT_FALSE(store.SetParams(with(12, std::string(460, '9'))));
    EXPECT_EQ(store.GetLastStatus().text, "Param Settings would overflow");
    // Exactly 500 characters still fit.
    const CParamSettings fits = with(12, std::string(500 - (kConfiguredText.size() - 3), '9'));
    // The configured text without its lane value has 57 characters, so 443 nines bring it to 500,
    // the longest text accepted.
    ASSERT_EQ(fits.Serialize().size(), 500u);
    EXPECT_TRUE(store.SetParams(fits));
}

TEST_F(ProtectedStore, UnwritableMediumLeavesTheCurrentSet)
{
    // A file where the folder should be: nothing can be written under it.
    const fs::path notAFolder = fs::path(m_Dir.Path()) / "plain-file";
    // Opening a path below a plain file fails differently from opening a missing file, so this is
    // not taken for a first run.
    WriteFile(notAFolder, "x");
    CProtectedStore store(notAFolder.string());
    // Not even readable: the defaults, in memory.
    EXPECT_FALSE(store.LoadParams());
    EXPECT_EQ(store.GetParams().Serialize(), kDefaultText);
    EXPECT_FALSE(store.SetParams(Settings(kConfiguredText)));
    // The set itself is valid; 10004 tells a failed write apart from the refusals of the previous
    // test.
    EXPECT_EQ(store.GetLastStatus().code, 10004);
    EXPECT_EQ(store.GetParams().Serialize(), kDefaultText);
    EXPECT_FALSE(store.ResetParams());
}

TEST_F(ProtectedStore, InstallationRandomIsDrawnOnceAndNeverZero)
{
    struct Case {
        const char* name;
        std::vector<int32_t> draws;
        std::string text;
    };
    // A drawn 0 is not accepted, so the second case takes its third draw, -12345. Negative
    // numbers, down to the lowest one, are valid and keep their sign in the text.
    const Case cases[] = {
        {"first draw taken", {123456789}, "123456789"},
        {"zero drawn again", {0, 0, -12345}, "-12345"},
        {"lowest value", {INT32_MIN}, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(RandomFile());
        std::deque<int32_t> draws(c.draws.begin(), c.draws.end());
        auto source = [&draws](int32_t& v) {
            // Once the list is used up the source gives 999, so reading never touches an empty
            // deque.
            v = draws.empty() ? 999 : draws.front();
            if (!draws.empty())
                draws.pop_front();
            return true;
        };
        CProtectedStore first(m_Dir.Path(), source);
        ASSERT_TRUE(first.LoadInstallationRandom());
        EXPECT_EQ(first.GetInstallationRandom(), c.text);
        EXPECT_TRUE(draws.empty());
        // The file holds the plain decimal text, with no line end and not encrypted.
        EXPECT_EQ(ReadFile(RandomFile()), c.text);

        // Later starts read it back and draw nothing.
        CProtectedStore later(m_Dir.Path(), [](int32_t&) {
            ADD_FAILURE() << "drawn again";
            return false;
        });
        // The source of this store fails the test when called, so success proves that the number
        // came from the file.
        ASSERT_TRUE(later.LoadInstallationRandom());
        EXPECT_EQ(later.GetInstallationRandom(), c.text);
    }

    // The kernel's source, as the product runs.
    fs::remove(RandomFile());
    CProtectedStore real(m_Dir.Path());
    ASSERT_TRUE(real.LoadInstallationRandom());
    EXPECT_NE(real.GetInstallationRandom(), "0");
    EXPECT_FALSE(real.GetInstallationRandom().empty());
}

TEST_F(ProtectedStore, InstallationRandomFailures)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        CProtectedStore::RandomSource source;
        int32_t code;
    };
    auto zeros = [](int32_t& v) {
        v = 0;
        return true;
    };
    auto broken = [](int32_t&) { return false; };
    auto good = [](int32_t& v) {
        v = 42;
        return true;
    };
    // 10001 means that no number could be drawn, 10005 that a stored one cannot be used.
    // 2147483648 is one above the highest int32_t, so it must be refused and not wrapped round. In
    // the last three cases the source would work, which shows that it is not used to replace what
    // is there.
    const Case cases[] = {
        {"source gives only zeros", [] {}, zeros, 10001},
        {"source fails", [] {}, broken, 10001},
        // Replacing what is there would change every key derived from it.
        {"stored value is not a number", [&] { WriteFile(RandomFile(), "12ab"); }, good, 10005},
        {"stored value out of range", [&] { WriteFile(RandomFile(), "2147483648"); }, good, 10005},
        {"medium unreadable", [&] { fs::create_directory(RandomFile()); }, good, 10005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because the last case leaves a folder under this name.
        fs::remove_all(RandomFile());
        c.prepare();
        // Empty when there is no file or a folder stands in its place, so only the two cases with
        // a stored text are compared below.
        const std::string before = fs::is_regular_file(RandomFile()) ? ReadFile(RandomFile()) : "";
        CProtectedStore store(m_Dir.Path(), c.source);
        EXPECT_FALSE(store.LoadInstallationRandom());
        EXPECT_EQ(store.GetInstallationRandom(), "");
        EXPECT_EQ(store.GetLastStatus().code, c.code);
        if (c.code == 10001) {
            EXPECT_EQ(store.GetLastStatus().text, "Crypto Not Setup Properly -  ! LF !");
            // A failed draw leaves 0 in the file. As 0 counts as no value yet, a later start can
            // draw again and is not refused for a bad stored number.
            EXPECT_EQ(ReadFile(RandomFile()), "0");
        } else if (!before.empty()) {
            EXPECT_EQ(ReadFile(RandomFile()), before);
        }
    }

    // A stored 0 is no value yet: one is drawn.
    fs::remove_all(RandomFile());
    WriteFile(RandomFile(), "0");
    CProtectedStore store(m_Dir.Path(), good);
    ASSERT_TRUE(store.LoadInstallationRandom());
    EXPECT_EQ(store.GetInstallationRandom(), "42");
}

// The start-up check against the process's store, in the state folder.
class CheckParams : public ProtectedStore {
protected:
    void SetUp() override
    {
        // The base makes the folder and the deployment settings; the state folder must be set
        // before a test loads g_ProtectedStore.
        ProtectedStore::SetUp();
        ::setenv("KVT_STATE_DIR", m_Dir.Path().c_str(), 1);
        platform::MessageLoop::SetCurrent(&m_Loop);
        SetTimedMessageBoxPort(&m_Port);
    }
    void TearDown() override
    {
        // The port and the loop are members of the fixture, so the global pointers to them must be
        // cleared before it is destroyed.
        SetTimedMessageBoxPort(nullptr);
        platform::MessageLoop::SetCurrent(nullptr);
        ::unsetenv("KVT_STATE_DIR");
    }
    // The operator reads the notice and clicks OK.
    void AnswerNotice()
    {
        // Posted before the check is called, because the check does not return until the box is
        // answered. The task runs once the box dispatches messages, and by then the port has
        // recorded its window.
        m_Loop.Post([this] {
            auto* window = static_cast<CHeadlessMessageBoxWindow*>(m_Port.last);
            m_Notices.push_back(window->GetControlText(kBoxMessageControl));
            window->Release(kBoxNoButton);
        });
    }

    // Keeps a plain pointer to the window it hands out and counts the windows made. The caller
    // owns the window, so the pointer is good only while the box is open.
    struct Port : CHeadlessMessageBoxPort {
        std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
        {
            auto w = CHeadlessMessageBoxPort::NewWindow(box);
            last = w.get();
            ++made;
            return w;
        }
        CTimedMessageBoxWindow* last = nullptr;
        int made = 0;
    };

    platform::HeadlessMessageLoop m_Loop;
    Port m_Port;
    std::vector<std::string> m_Notices;
};

TEST_F(CheckParams, RefusesTheDefaultsAndPassesAConfiguredSet)
{
    ASSERT_TRUE(g_ProtectedStore.LoadParams());
    // The run mode is global, so each test sets its own and does not depend on the order in which
    // they run.
    ASSERT_TRUE(g_RunMode.SetFromCommandLine(""));
    AnswerNotice();
    EXPECT_FALSE(CheckParamSettings());
    EXPECT_EQ(m_Notices, std::vector<std::string>{"Configuration not Set! - Use Setup | Merchant Parameters"});

    // Any one value different from the defaults is a configured set.
    CParamSettings s = g_ProtectedStore.GetParams();
    CParamMap map = s.GetParamMap();
    ASSERT_TRUE(map.Lookup(kParamLaneIds)->SetValue("1$2"));
    // GetParamMap gave a copy, so the changed map has to be put back before the set is stored.
    s.SetParamMap(map);
    ASSERT_TRUE(g_ProtectedStore.SetParams(s));
    EXPECT_TRUE(CheckParamSettings());
    // Still the one window of the refusal: the passing check showed none. No answer was posted for
    // a second box.
    EXPECT_EQ(m_Port.made, 1);
}

TEST_F(CheckParams, ServiceRunRefusesWithoutShowingAnything)
{
    ASSERT_TRUE(g_ProtectedStore.LoadParams());
    ASSERT_TRUE(g_RunMode.SetFromCommandLine("/started_as_service"));
    // The set is still the defaults, so a service run refuses just as a normal run does and tells
    // the caller only through the result.
    EXPECT_FALSE(CheckParamSettings());
    EXPECT_EQ(m_Port.made, 0);
}

} // namespace
