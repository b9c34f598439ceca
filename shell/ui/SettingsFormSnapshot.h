#pragma once
// The supervisor's picture of the settings form: the Setup Parameters dialog, made
// hidden, turned into a plain printable form and written as a BMP file whose path
// is the answer. Only the window thread touches the dialog; the pipe thread asks it
// and waits a bounded time.

#include <string>

#include <QImage>

class QWidget;

namespace platform {
class MessageLoop;
}

// Drawing the form takes a fraction of a second; a window thread that is busy longer
// (in a shutdown that waits for the pipe's thread, say) gets no picture asked of it.
inline constexpr int kSettingsFormWaitMs = 5000;

// Shows every check box, radio button and group box enabled, replaces each edit and
// combo box by a grey frame with its text, and hides push buttons and spin boxes.
// Only the dialog's own children are visited. false only without a dialog.
bool FlattenDialogForSnapshot(QWidget* dialog);
// Draws the window's client area, shown or not, into path. The picture is always
// 32 bits per pixel whatever the screen's depth: the drawing is the widget's own (it
// is drawn offscreen as well), and a 16-bit file would need a colour table of 65,536
// entries where a 32-bit one needs none and is read by every BMP reader, a Windows
// LoadImage of the supervisor among them.
bool SaveWindowAsBmp(QWidget* window, const std::string& path);
// The picture at its own colour depth; other depths are drawn at 32 bits.
bool WriteBitmapFile(const std::string& path, const QImage& bitmap);

// On the window thread: the picture file's path, or "ERROR", RS and the reason.
std::string MakeSettingsFormSnapshot();
// On any thread: the same, made on the window thread of loop. The wait ends after
// timeoutMs or when the loop quits, and a picture that comes later is dropped.
std::string RequestSettingsFormSnapshot(platform::MessageLoop& loop, int timeoutMs = kSettingsFormWaitMs);
// The supervisor's "APP SETTINGS FORM" is answered on loop's thread from now on; none
// ends that before the loop goes.
void ServeSettingsFormSnapshots(platform::MessageLoop* loop);
