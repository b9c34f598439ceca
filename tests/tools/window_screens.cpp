// Draws the operator's main window with traffic lines and its running caption, the
// about box and a timed question box, each captured from the screen into
// <folder>/<name>.png. Run under Xvfb by scripts/screenshots.sh. Xvfb has no window
// manager to draw title bars, so each picture gets the window's title drawn above it.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "platform/MessageLoop.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/CKVTView.h"
#include "shell/ui/CAboutDialog.h"
#include "shell/ui/CKVTViewWindow.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "support/CTempFolder.h"

namespace {

void Settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// The window's picture with a title bar of its title above it.
bool Save(QWidget* window, const std::string& path)
{
    const QPixmap client = window->screen()->grabWindow(window->winId());
    if (client.isNull())
        return false;
    const QString title = window->windowTitle();
    const int bar = title.isEmpty() ? 0 : QFontMetrics(window->font()).height() + 10;
    QImage image(client.width() + 2, client.height() + bar + 2, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 60));
    QPainter painter(&image);
    if (bar != 0) {
        painter.fillRect(1, 1, client.width(), bar, QColor(40, 70, 130));
        painter.setPen(Qt::white);
        QFont font = window->font();
        font.setBold(true);
        painter.setFont(font);
        // The caption's blanks are part of it: drawn as they are, never trimmed.
        painter.drawText(QRect(8, 1, client.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip,
                         title);
    }
    painter.drawPixmap(1, 1 + bar, client);
    painter.end();
    return image.save(QString::fromStdString(path), "PNG");
}

bool Capture(QWidget* window, const std::string& path)
{
    window->show();
    window->raise();
    Settle();
    return Save(window, path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screens <folder>\n");
        return 2;
    }
    const std::string out = std::filesystem::absolute(argv[1]).string();
    std::filesystem::create_directories(out);
    CTempFolder work("kvt-window-screens");
    std::filesystem::current_path(work.Path());

    CQtMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    CQtMessageBoxPort boxes;
    SetTimedMessageBoxPort(&boxes);
    bool ok = true;
    {
        CMainFrame frame(loop, [] {});
        boxes.SetMainWindow(&frame);
        frame.resize(760, 420);
        frame.move(20, 20);
        CKVTView& view = frame.View()->Logic();
        for (int i = 0; i < 3; ++i) {
            view.AddTrafficLine("Sending Auth Request to Rezar.");
            view.AddTrafficLine("Auth Response Received from Rezar.");
        }
        const std::time_t now = std::time(nullptr);
        char time[16];
        std::strftime(time, sizeof time, "%H:%M:%S", std::localtime(&now));
        frame.View()->SetMainCaption(CKVTView::RunningCaption(1, 3, time));
        ok = Capture(&frame, out + "/main-window.png") && ok;

        {
            CAboutDialog about(&frame);
            about.move(80, 60);
            ok = Capture(&about, out + "/about.png") && ok;
        }

        // The close question with its countdown, pictured while it waits.
        bool pictured = false;
        QTimer::singleShot(600, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "TimedMessageBox" && w->isVisible())
                    pictured = Save(w, out + "/timed-question.png");
            }
        });
        AskTimed("There are Client connections in Process.\rAre you SURE you want to do this?", false, kIdNo, 3000);
        ok = pictured && ok;
        boxes.SetMainWindow(nullptr);
    }
    SetTimedMessageBoxPort(nullptr);
    platform::MessageLoop::SetCurrent(nullptr);
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
