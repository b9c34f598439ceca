/*
 * Checks who may take the named lock and what Take says when it refuses. Each test works in a
 * temporary folder to which KVT_RUNTIME_DIR points, plants a folder or lock file there when it
 * needs one, and then compares Take's result, the refusal text and the modes left on disk. An
 * empty refusal means that the lock is merely held; a text means that the folder or file itself
 * was not accepted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"

namespace {

// An account that is not this one: root may give files to it.
constexpr uid_t kOtherAccount = 65534;
// The part up to the backslash does not appear in the file name, as LockFile() shows.
constexpr const char* kName = "Global\\KvtRezarTCPIP_GIFT";

class NamedMutexTest : public testing::Test {
protected:
    // The lock folder for the test; KVT_RUNTIME_DIR names it.
    std::string Folder() const { return m_Temp.Path() + "/locks"; }
    std::string LockFile() const { return Folder() + "/KvtRezarTCPIP_GIFT.lock"; }

    // Declared before m_Runtime, whose initialiser uses its path. Destruction runs in reverse, so
    // the variable's scope ends before the folder object goes.
    CTempFolder m_Temp{"kvtlock"};
    CScopedEnvironment m_Runtime{"KVT_RUNTIME_DIR", (m_Temp.Path() + "/locks").c_str()};
};

TEST_F(NamedMutexTest, MissingFolderIsMadePrivateAndTheLockIsExclusive)
{
    platform::NamedMutex first;
    ASSERT_TRUE(first.Take(kName)) << first.Refusal();
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so an extra one of those would fail the
    // test too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Another holder: refused, and not as an untrusted lock.
    platform::NamedMutex second;
    // A flock belongs to the open file and not to the process, so two objects in one process can
    // stand for two programs.
    EXPECT_FALSE(second.Take(kName));
    EXPECT_EQ(second.Refusal(), "");
    first.Release();
    EXPECT_TRUE(second.Take(kName)) << second.Refusal();
}

TEST_F(NamedMutexTest, LockThatAnotherAccountCouldReachIsRefused)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string name;
        bool needsRoot;
        std::function<void()> plant;
        std::string refusal;
        std::string untouched;   // a path the refused take must not have made
    };
    const std::string folder = "lock folder " + Folder();
    const std::string file = "lock file " + LockFile();
    const std::vector<Case> cases = {
        {"folder open to every account", false,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             // mkdir's mode is cut by the umask, so the wide mode is set by a separate chmod.
             ASSERT_EQ(::chmod(Folder().c_str(), 01777), 0);
         },
         folder + " can be written by other accounts (mode 1777)", ""},
        {"folder its group may write", false,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             ASSERT_EQ(::chmod(Folder().c_str(), 0770), 0);
         },
         folder + " can be written by other accounts (mode 0770)", ""},
        {"folder of another account", true,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             ASSERT_EQ(::chown(Folder().c_str(), kOtherAccount, kOtherAccount), 0);
         },
         folder + " belongs to another account (uid 65534)", ""},
        {"folder that is a link", false,
         [&] {
             // The target is private and the account's own, which leaves the link as the only
             // ground for a refusal. The untouched path then shows that no lock file was made
             // through it.
             ASSERT_EQ(::mkdir((m_Temp.Path() + "/elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(::symlink((m_Temp.Path() + "/elsewhere").c_str(), Folder().c_str()), 0);
         },
         folder + " is a symbolic link", m_Temp.Path() + "/elsewhere/KvtRezarTCPIP_GIFT.lock"},
        {"lock file another account made first", true,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             ASSERT_TRUE(platform::WriteFileAtomic(LockFile(), "", 0644));
             ASSERT_EQ(::chown(LockFile().c_str(), kOtherAccount, kOtherAccount), 0);
         },
         file + " belongs to another account (uid 65534)", ""},
        {"lock file that is a link", false,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             ASSERT_TRUE(platform::WriteFileAtomic(m_Temp.Path() + "/target", "", 0600));
             ASSERT_EQ(::symlink((m_Temp.Path() + "/target").c_str(), LockFile().c_str()), 0);
         },
         file + " is a symbolic link", ""},
        {"lock file that is a fifo", false,
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             // Opening a fifo can block until another side opens it, so this case also shows that
             // Take comes back.
             ASSERT_EQ(::mkfifo(LockFile().c_str(), 0600), 0);
         },
         file + " is not a plain file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give files away with chown, so these cases are passed over for other
        // accounts.
        if (c.needsRoot && !root)
            continue;
        // All cases plant under the same paths, so the leftovers of the one before must go first;
        // the temporary folder itself stays.
        ASSERT_EQ(std::system(("rm -rf '" + m_Temp.Path() + "'/*").c_str()), 0);
        // An ASSERT that fails inside plant leaves only the lambda, so the checks below still run
        // for that case.
        c.plant();
        platform::NamedMutex mutex;
        EXPECT_FALSE(mutex.Take(kName));
        EXPECT_FALSE(mutex.Held());
        EXPECT_EQ(mutex.Refusal(), c.refusal);
        struct stat st {};
        if (!c.untouched.empty()) {
            // lstat does not follow links, so even a dangling link at this path would count as
            // something made.
            EXPECT_NE(::lstat(c.untouched.c_str(), &st), 0);
        }
    }
}

TEST_F(NamedMutexTest, OwnLockFileOpenToOthersIsMadePrivate)
{
    // An earlier version made its lock files 0644; flock needs only read access.
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    ASSERT_TRUE(platform::WriteFileAtomic(LockFile(), "", 0644));
    platform::NamedMutex mutex;
    // The account's own file is repaired rather than refused: Take succeeds and the mode goes from
    // 0644 to 0600.
    ASSERT_TRUE(mutex.Take(kName)) << mutex.Refusal();
    struct stat st {};
    ASSERT_EQ(::stat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
