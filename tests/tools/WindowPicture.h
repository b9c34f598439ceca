#pragma once
// Screenshots for the README, taken under Xvfb with openbox: a window with a frame of
// the window manager is pictured with its real title bar, from the screen as the
// operator sees it (whatever stands in front of it included). A window without one
// (no window manager runs) gets its title drawn above it.

#include <string>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

// Lets the windows draw themselves on the display.
inline void SettleWindows()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// The window's picture, taken from the screen, with its title bar.
inline bool SaveWindowPicture(QWidget* window, const std::string& path)
{
    const QRect frame = window->frameGeometry();
    if (frame != window->geometry()) {
        const QPixmap framed = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        return !framed.isNull() && framed.save(QString::fromStdString(path), "PNG");
    }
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

// The screen shows the window as it draws itself: nothing stands in front of it.
inline bool ScreenShows(QWidget* window)
{
    const QRect area = window->geometry();
    const QImage screen = window->screen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.isNull() || screen.size() != own.size())
        return false;
    long differing = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            differing += screen.pixel(x, y) != own.pixel(x, y) ? 1 : 0;
    // A window in front of it would cover far more than a stray pixel or two.
    return differing * 50 < static_cast<long>(own.width()) * own.height();
}

// Shows the window, lets it draw and pictures it.
inline bool CaptureWindow(QWidget* window, const std::string& path)
{
    window->show();
    window->raise();
    SettleWindows();
    return SaveWindowPicture(window, path);
}
