/*
 * Tests the status bar panes for the lock keys and the reader that supplies their states. The
 * panes are first fed by a function of the test, which can change the keys or refuse to answer.
 * The reader is then checked against an X server started for the test alone, so the real keyboard
 * is neither read nor changed. Where that server cannot be started, the test is skipped.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include "shell/ui/CLockKeyPanes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

TEST(LockKeyPanes, EachShowsItsTextWhileItsKeyIsLocked)
{
    QStatusBar bar;
    CLockKeyStates keys;
    bool answers = true;
    // keys and answers are captured by reference, so the test changes what the panes read next
    // just by assigning to them.
    CLockKeyPanes panes(&bar, [&](CLockKeyStates& states) {
        if (answers)
            states = keys;
        return answers;
    });
    // Joins Caps, Num and Scroll in that order, so "CAP||SCRL" means that the middle pane is
    // blank.
    const auto shown = [&] {
        return panes.CapsPane()->text().toStdString() + "|" + panes.NumPane()->text().toStdString() + "|" +
               panes.ScrollPane()->text().toStdString();
    };
    EXPECT_EQ(shown(), "||");
    keys = {true, false, true};
    panes.Refresh();
    EXPECT_EQ(shown(), "CAP||SCRL");
    // A display that does not answer leaves what was shown.
    answers = false;
    // All keys are now off, yet the reader returns false, so a pane that went blank here would
    // have ignored the refusal.
    keys = {};
    panes.Refresh();
    EXPECT_EQ(shown(), "CAP||SCRL");
    // The panes follow the keys by themselves.
    answers = true;
    keys = {false, true, false};
    // Refresh is not called this time; the panes have up to two seconds to notice the change on
    // their own.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(shown()), QString("|NUM|"), 2000);
    // Their widths never change with their texts.
    EXPECT_GE(panes.CapsPane()->minimumWidth(), panes.CapsPane()->fontMetrics().horizontalAdvance("CAP"));
}

TEST(LockKeyPanes, NoneWithoutAnX11Display)
{
    // The tests draw offscreen, as a service does.
    EXPECT_EQ(CLockKeyReader::ForApplication(), nullptr);
    QStatusBar bar;
    EXPECT_EQ(CLockKeyPanes::AddTo(&bar), nullptr);
    EXPECT_EQ(bar.findChild<QLabel*>("CapsLockPane"), nullptr);
}

// A private X server, on a display number it picks itself.
class CPrivateXServer {
public:
    // Starts Xvfb and reads the display number that it writes, ended by a newline, to the
    // descriptor it is handed. A failure at any step leaves m_Display null, which the caller has
    // to check.
    CPrivateXServer()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            // Both pipe ends close on exec, but a descriptor made by dup does not, so this copy is
            // the one Xvfb inherits.
            const int fd = ::dup(ready[1]);
            const std::string fdText = std::to_string(fd);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        // With the parent's write end closed, a child that dies ends the read at once. Otherwise
        // each byte may take up to ten seconds.
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (m_Pid > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        // Only a number whose newline arrived is used: "99" and a newline open ":99", while a
        // number cut short is dropped.
        if (c == '\n' && !number.empty())
            m_Display = XOpenDisplay((":" + number).c_str());
    }
    // The connection is closed while the server still runs, since Xlib by default ends the process
    // when it loses its server. waitpid then collects the child.
    ~CPrivateXServer()
    {
        if (m_Display != nullptr)
            XCloseDisplay(m_Display);
        // A failed fork leaves -1, and kill with -1 would signal every process this user may
        // reach.
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    Display* Get() const { return m_Display; }

private:
    pid_t m_Pid = -1;
    Display* m_Display = nullptr;
};

TEST(LockKeyReader, ReadsTheXServersIndicators)
{
    CPrivateXServer server;
    if (server.Get() == nullptr)
        GTEST_SKIP() << "no Xvfb to run an X server";
    Display* display = server.Get();
    const CLockKeyReader reader(display);
    // All three start lit, so the Read below has to write each one to pass.
    CLockKeyStates states{true, true, true};
    ASSERT_TRUE(reader.Read(states));
    EXPECT_EQ(states, (CLockKeyStates{false, false, false}));

    // Caps Lock and Num Lock light with their locked modifiers; Scroll Lock, which the
    // usual keymap binds to no modifier, is lit by name as a keyboard's driver would.
    ASSERT_TRUE(XkbLockModifiers(display, XkbUseCoreKbd, LockMask | Mod2Mask, LockMask));
    // Xlib buffers requests; XSync sends them and waits until the server has handled them, so the
    // next Read sees the change.
    XSync(display, False);
    ASSERT_TRUE(reader.Read(states));
    EXPECT_EQ(states, (CLockKeyStates{true, false, false}));

    // The first mask names both modifiers and the second only Mod2, so this one call releases Caps
    // Lock and locks Num Lock.
    ASSERT_TRUE(XkbLockModifiers(display, XkbUseCoreKbd, LockMask | Mod2Mask, Mod2Mask));
    ASSERT_TRUE(XkbSetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), True, True, False, nullptr));
    XSync(display, False);
    ASSERT_TRUE(reader.Read(states));
    EXPECT_EQ(states, (CLockKeyStates{false, true, true}));
}

} // namespace
