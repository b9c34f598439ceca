/*
 * Runs the environment, path-text, temporary-file and process helpers against the live system:
 * real variables, folders on disk and child programs started from /bin. Environment changes and
 * scratch folders are held in scoped objects, so a test sets them up first and lets the end of a
 * block undo them. Text results come back as qvString and pass through one small converter so that
 * gtest can compare and print them. The process tests depend on order, since a child has to be
 * started, ended and collected before its state can be judged.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/WaitUntil.h"
#include "utility/qvEnvironment.h"
#include "utility/qvException.h"
#include "utility/qvFileSystem.h"
#include "utility/qvProcess.h"
#include "utility/qvSavedFolder.h"

namespace {

// Copies into a std::string, so the result stays valid after a temporary qvString is gone. The
// copy goes through c_str() and therefore ends at the first zero character.
std::string Text(const qvString& s)
{
    return s.c_str();
}

} // namespace

TEST(qvEnvironment, EnvironmentVariables)
{
    const CScopedEnvironment set("QV_TEST_VALUE", "abc");
    // Set-but-empty and not set at all are different states of the environment, yet the table
    // expects one answer for both: empty text and found = false.
    const CScopedEnvironment empty("QV_TEST_EMPTY", "");
    const CScopedEnvironment missing("QV_TEST_MISSING", nullptr);
    // Longer than a 4096-byte buffer, so a read that cuts values to such a size would fail the
    // comparison.
    const std::string longValue(5000, 'x');
    const CScopedEnvironment big("QV_TEST_LONG", longValue.c_str());
    struct Case {
        const char* name;
        std::string value;
        bool found;
    } cases[] = {{"QV_TEST_VALUE", "abc", true},
                 {"QV_TEST_EMPTY", "", false},
                 {"QV_TEST_MISSING", "", false},
                 {"", "", false},
                 {"QV_TEST_LONG", longValue, true}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails the check.
        bool found = !c.found;
        EXPECT_EQ(Text(ReadEnvironmentVariable(qvString(c.name), &found)), c.value) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }
    EXPECT_TRUE(PathStub(qvString("/x")).IsEmpty());
}

TEST(qvEnvironment, SpecialFoldersFollowXdgSettings)
{
    // HOME has to point at the scratch folder before the first lookup, because asking for index 2
    // creates a folder on disk and would otherwise do so in the real home.
    CTempFolder home("qvhome");
    const std::string h = home.Path();
    const CScopedEnvironment setHome("HOME", h.c_str());
    {
        // With the XDG variables absent, the lookups fall back to defaults below HOME or to fixed
        // system folders. The block ends before the second half gives three of these variables
        // other values.
        const CScopedEnvironment a("XDG_DATA_HOME", nullptr);
        const CScopedEnvironment b("XDG_STATE_HOME", nullptr);
        const CScopedEnvironment c("XDG_DATA_DIRS", nullptr);
        const CScopedEnvironment d("XDG_DESKTOP_DIR", nullptr);
        const CScopedEnvironment e("XDG_DOCUMENTS_DIR", nullptr);
        struct Case {
            int index;
            std::string path;
        } cases[] = {{0, h + "/.local/share"},
                     {1, "/usr/local/share"},
                     {2, h + "/.local/share/common-documents"},
                     {3, h + "/Desktop"},
                     {4, h + "/.local/state"},
                     {5, h + "/Documents"},
                     {6, "/opt"},
                     {7, ""}, {8, ""}, {9, ""}, {10, ""}, {-1, ""}};
        for (const auto& c : cases)
            EXPECT_EQ(Text(GetSpecialFolderPath(c.index)), c.path) << c.index;
        struct stat info {};
        // Index 2 does more than build a name: the lookup in the loop must have created the
        // folder, closed to group and others.
        ASSERT_EQ(::stat((h + "/.local/share/common-documents").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    const std::string data = h + "/data";
    const CScopedEnvironment a("XDG_DATA_HOME", data.c_str());
    // Relative entries are passed over. The state folder falls back to its default below HOME, and
    // the data list "relative:/srv/share:/usr/share" yields its first absolute entry, /srv/share.
    const CScopedEnvironment b("XDG_STATE_HOME", "relative/is/ignored");
    const CScopedEnvironment c("XDG_DATA_DIRS", "relative:/srv/share:/usr/share");
    EXPECT_EQ(Text(GetSpecialFolderPath(0)), data);
    EXPECT_EQ(Text(GetSpecialFolderPath(1)), "/srv/share");
    // The test itself makes neither data nor the folder below it, so the lookups must have left
    // both on disk for the chmod that follows.
    EXPECT_EQ(Text(GetSpecialFolderPath(2)), data + "/common-documents");
    EXPECT_EQ(Text(GetSpecialFolderPath(4)), h + "/.local/state");

    // A documents folder that others can enter, or a link in its place, is not handed out.
    ASSERT_EQ(::chmod((data + "/common-documents").c_str(), 0755), 0);
    EXPECT_EQ(Text(GetSpecialFolderPath(2)), "");
    ASSERT_EQ(::rmdir((data + "/common-documents").c_str()), 0);
    // The link's target gets mode 0700, so the refusal below can only come from its being a link
    // and not from its permissions.
    ASSERT_EQ(::mkdir((h + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((h + "/elsewhere").c_str(), (data + "/common-documents").c_str()), 0);
    EXPECT_EQ(Text(GetSpecialFolderPath(2)), "");
}

TEST(qvEnvironment, PathText)
{
    struct Case {
        const char* path;
        const char* nameWithExtension;
        const char* name;
        const char* extension;
        const char* folder;
    } cases[] = {
        {"C:\\a\\b.txt", "b.txt", "b", "txt", "C:\\a"},
        {"C:\\b.txt", "b.txt", "b", "txt", "C:"},
        {"C:\\Windows", "Windows", "Windows", "", "C:\\Windows"},
        {"C:\\old.dir\\file", "file", "file", "dir\\file", "C:\\old.dir"},
        {"plain", "plain", "plain", "", ""},
        {"/var/log/app.LOG", "app.LOG", "app", "log", "/var/log"},
        {"/etc", "etc", "etc", "", "/"},
    };
    for (const auto& c : cases) {
        // These are checks on text alone, and both slash and backslash count as separators. With
        // true, ExtensionOf also lowers the case, so app.LOG gives log; with false, as in the
        // check after the loop, TXT stays as written.
        const qvString path(c.path);
        EXPECT_EQ(Text(FileNameOf(path, true)), c.nameWithExtension) << c.path;
        EXPECT_EQ(Text(FileNameOf(path, false)), c.name) << c.path;
        EXPECT_EQ(Text(ExtensionOf(path, true)), c.extension) << c.path;
        EXPECT_EQ(Text(FolderOf(path, false, false, 0)), c.folder) << c.path;
    }
    EXPECT_EQ(Text(ExtensionOf(qvString("a.TXT"), false)), "TXT");
    // The third argument drops the drive, leaving \a from C:\a\b.txt. The last one picks the
    // closing separator: 0 for none, 1 for a backslash, 2 for a slash, which is not doubled when
    // the path already ends in one.
    EXPECT_EQ(Text(FolderOf(qvString("C:\\a\\b.txt"), false, true, 0)), "\\a");
    EXPECT_EQ(Text(FolderOf(qvString("C:\\a\\b.txt"), false, false, 1)), "C:\\a\\");
    EXPECT_EQ(Text(FolderOf(qvString("/a/b.txt"), false, false, 2)), "/a/");
    EXPECT_EQ(Text(FolderOf(qvString("/a/"), false, false, 2)), "/a/");

    std::vector<qvString> parts;
    ASSERT_EQ(SplitPath(qvString("C:\\a\\b"), parts, true), 3u);
    EXPECT_EQ(Text(parts[0]), "C:\\");
    EXPECT_EQ(Text(parts[1]), "a\\");
    EXPECT_EQ(Text(parts[2]), "b");
    ASSERT_EQ(SplitPath(qvString("\\a\\b\\"), parts, false), 3u);
    EXPECT_EQ(Text(parts[0]), "");
    EXPECT_EQ(Text(parts[2]), "b");
    ASSERT_EQ(SplitPath(qvString("/usr/lib"), parts, false), 3u);
    EXPECT_EQ(SplitPath(qvString(""), parts, false), 0u);

    // With true the drive keeps its backslash, and a bare C: gives nothing.
    EXPECT_EQ(Text(DriveOf(qvString("C:"), true)), "");
    EXPECT_EQ(Text(DriveOf(qvString("C:\\x"), true)), "C:\\");
    EXPECT_EQ(Text(DriveOf(qvString("C:\\x"), false)), "C:");
    EXPECT_TRUE(HasWildcards(qvString("/a/*.txt")));
    EXPECT_TRUE(HasWildcards(qvString("a?")));
    EXPECT_FALSE(HasWildcards(qvString("")));
    EXPECT_FALSE(HasWildcards(qvString("/a/b")));
}

TEST(qvEnvironment, FoldersOnDiskAndTemporaryFiles)
{
    CTempFolder tree("qvenv");
    const std::string root = tree.Path();
    const CScopedEnvironment tmp("TMPDIR", root.c_str());
    EXPECT_EQ(Text(TempFolder(true, true)), root + "/");
    EXPECT_EQ(Text(TempFolder(false, true)), root);

    // An empty folder argument means the temporary folder, which TMPDIR has just moved into the
    // scratch tree. Only three letters of the prefix are checked, so a longer prefix may be
    // shortened to that.
    const qvString made = CreateTempFile(qvString("abcdef"), qvString());
    const std::string name = Text(FileNameOf(made, true));
    EXPECT_EQ(Text(FolderOf(made, false, false, 0)), Text(TempFolder(false, false)));
    EXPECT_EQ(name.substr(0, 3), "abc");
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat info {};
    // The call must create the file and not just invent a name: it exists, is empty, and only its
    // owner can read or write it.
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // The first file is still on disk, so a second call in the same folder with the same leading
    // letters has to find another name.
    EXPECT_NE(Text(CreateTempFile(qvString("abc"), qvString(root.c_str()))), Text(made));
    try {
        CreateTempFile(qvString("x"), qvString((root + "/missing").c_str()));
        FAIL() << "no throw";
    } catch (const qvException& e) {
        EXPECT_EQ(Text(e.Message()), "Unable to create a temporary file in folder: (" + root + "/missing).");
    }

    // With the existence check: a folder comes back whole, a file gives its folder,
    // anything else nothing.
    EXPECT_EQ(Text(FolderOf(qvString(root.c_str()), true, false, 0)), root);
    EXPECT_EQ(Text(FolderOf(made, true, false, 0)), Text(TempFolder(false, false)));
    EXPECT_EQ(Text(FolderOf(qvString((root + "/nothing/x.txt").c_str()), true, false, 0)), "");

    EXPECT_GT(DiskTotalBytes(qvString(root.c_str())), 0u);
    // The real figures vary by machine, so only their order is checked. An unusable empty path
    // counts as 0 bytes.
    EXPECT_LE(DiskFreeBytes(qvString(root.c_str())), DiskTotalBytes(qvString(root.c_str())));
    EXPECT_EQ(DiskTotalBytes(qvString()), 0u);
    EXPECT_FALSE(IsNetworkDrive(qvString(root.c_str())));
    EXPECT_FALSE(IsNetworkDrive(qvString()));

    const std::string self = Text(ModulePath());
    // Ties the test to the name of its own executable; renaming that target means changing this
    // text too.
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "test_utility");
    EXPECT_EQ(Text(ModulePath(nullptr, true)), self.substr(0, self.rfind('/')));

    {
        // The constructor already changes the current folder and remembers the earlier one;
        // Changed() tells whether that worked.
        qvSavedFolder saved(qvString(root.c_str()));
        EXPECT_TRUE(saved.Changed());
        EXPECT_EQ(Text(CurrentFolder()), Text(TempFolder(false, false)));
        // An empty path counts as success here, whereas SetCurrentFolder below refuses one.
        EXPECT_TRUE(saved.Change(qvString()));
        EXPECT_FALSE(saved.Change(qvString((root + "/missing").c_str())));
        // Goes back while the scratch folder still exists; a process left inside a deleted folder
        // can no longer ask for its current path.
        EXPECT_TRUE(saved.Restore());
        EXPECT_EQ(Text(CurrentFolder()), Text(saved.SavedFolder()));
    }
    EXPECT_FALSE(SetCurrentFolder(qvString()));
}

TEST(qvEnvironment, CommandShell)
{
    // The first successful read is kept for the life of the process, so only the found
    // case can be checked after any other test has asked.
    const CScopedEnvironment shell("SHELL", "/bin/sh");
    EXPECT_FALSE(CommandShellPath(true, true).IsEmpty());
    const std::string full = Text(CommandShellPath(true, false));
    // Compares the two forms with each other and not with /bin/sh, because an earlier caller may
    // have fixed a different shell.
    EXPECT_EQ(Text(CommandShellPath(false, false)), full.substr(full.rfind('/') + 1));
}

TEST(qvProcess, LaunchWaitAndExitCodes)
{
    qvProcess process;
    EXPECT_FALSE(process.Launch(qvString(), qvString("-c true"), false));
    // An exit code of 0 does not mean success by itself: it is also the answer when nothing was
    // started or the child is still running. HasEnded() tells these apart.
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(process.HasEnded());

    ASSERT_TRUE(process.Launch(qvString("/bin/sh"), qvString("-c \"exit 3\""), true));
    EXPECT_TRUE(process.HasEnded());
    EXPECT_EQ(process.ExitCode(), 3);
    // The system hands out a child's status only once, so the second call must answer from a
    // stored value.
    EXPECT_EQ(process.ExitCode(), 3);

    ASSERT_TRUE(process.Launch(qvString("/bin/sh"), qvString("-c \"sleep 5\""), false));
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(process.HasEnded());
    ::kill(process.ProcessId(), SIGTERM);
    EXPECT_TRUE(WaitWhilePumping(process.ProcessHandle()));
    // Death by a signal is reported the way shells do it, as 128 plus the signal number; SIGTERM
    // is 15, which gives 143.
    EXPECT_EQ(process.ExitCode(), 128 + SIGTERM);
    process.CloseHandles();
    EXPECT_EQ(process.ProcessHandle(), 0);
    EXPECT_FALSE(WaitWhilePumping(0));

    try {
        // A program that cannot be started throws, unlike the empty name at the top of this test,
        // which only returns false.
        process.Launch(qvString("/nonexistent/program"), qvString("x"), false);
        FAIL() << "no throw";
    } catch (const qvException& e) {
        EXPECT_EQ(Text(e.Message()),
                  "Failed to start application (/nonexistent/program) with command line (x).");
    }
}

TEST(qvProcess, AProgramStillRunningWhenItsHandleClosesIsCollectedWhenItEnds)
{
    struct Case {
        const char* what;
        // Takes the pointer by reference so that the destruction case can reset it. The empty
        // Launch starts nothing, as the test above shows, but must still let go of the earlier
        // child.
        std::function<void(std::unique_ptr<qvProcess>&)> letGo;
    } cases[] = {
        {"CloseHandles", [](std::unique_ptr<qvProcess>& p) { p->CloseHandles(); }},
        {"a new Launch", [](std::unique_ptr<qvProcess>& p) { p->Launch(qvString(), qvString(), false); }},
        {"destruction", [](std::unique_ptr<qvProcess>& p) { p.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto process = std::make_unique<qvProcess>();
        ASSERT_TRUE(process->Launch(qvString("/bin/sleep"), qvString("30"), false));
        // Read before letting go, since afterwards the handles are closed or the object no longer
        // exists.
        const pid_t pid = process->ProcessId();
        c.letGo(process);
        // Success here also shows that letting go neither killed the child nor waited out its 30
        // seconds.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // A zombie still answers a signal test; a collected process is gone.
        WaitUntil([pid] { return ::kill(pid, 0) != 0; }, 5000);
        EXPECT_NE(::kill(pid, 0), 0) << "left as a zombie";
    }
}

TEST(qvProcess, ChildSeesNoInheritedDescriptors)
{
    CTempFolder tree("qvproc");
    const std::string out = tree.Path() + "/fds";
    // A descriptor left open without close-on-exec, as a careless caller might.
    // (a high number, since the listing program opens low ones of its own).
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 57 would pass into the child unless
    // Launch prevents it.
    const int stray = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(stray, 57);
    qvProcess process;
    // The double quotes keep the whole command as one argument to -c, so the shell and not Launch
    // handles the redirection.
    const std::string command = "-c \"ls /proc/self/fd > " + out + "\"";
    // Waits for the end, so the listing is complete before it is read.
    ASSERT_TRUE(process.Launch(qvString("/bin/sh"), qvString(command.c_str()), true));
    ::close(stray);
    std::ifstream listing(out);
    std::string line;
    int count = 0;
    while (std::getline(listing, line))
        if (line == std::to_string(stray))
            ++count;
    EXPECT_EQ(count, 0);
}
