/*
 * Makes a picture of the setup dialog on the window thread for a request from another thread.
 * ServeSettingsFormSnapshots publishes the loop and the callback; a request then posts a job to
 * that loop and waits for it in short slices. The job builds the dialog, flattens it, renders it
 * into an image and writes that as a bottom-up DIB. Both sides share one reference-counted answer,
 * so either may finish first.
 */
#include "shell/ui/SettingsFormSnapshot.h"

#include <atomic>
#include <cstring>
#include <memory>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "server/log/ControlBytes.h"
#include "shell/BitmapFile.h"
#include "shell/HandleSupervisorRequest.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "utility/qvEnvironment.h"
#include "utility/qvString.h"

namespace {

// Pixels kept free between the frame's outer edge and the text on each side: a control of 100 by
// 20 gets a label of 94 by 14.
constexpr int kTextInset = 3;

// A successful reply is a bare path, so the leading word and separator are what tell a failure
// from it.
std::string ErrorReply(const std::string& text)
{
    return std::string("ERROR") + kRS + text;
}

// Puts a frame and a label where the control was. The label is created after the frame and so lies
// above it. The control is hidden and not deleted, because the caller is still walking a list that
// holds it.
void ReplaceByFramedText(QWidget* dialog, QWidget* control, const QString& text, Qt::Alignment alignment)
{
    const QRect rect = control->geometry();
    auto* frame = new QFrame(dialog);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    QPalette grey = frame->palette();
    // A plain box frame is drawn in the WindowText colour, so this greys the line; the label has
    // its own palette and keeps its text colour.
    grey.setColor(QPalette::WindowText, Qt::gray);
    frame->setPalette(grey);
    frame->setGeometry(rect);
    frame->show();
    auto* label = new QLabel(text, dialog);
    label->setFont(control->font());
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(rect.adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset));
    label->show();
    control->hide();
}

// The rows of the DIB at the picture's depth, bottom row first.
bool FetchRows(const QImage& image, std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& rows)
{
    const CBitmapShape shape{image.width(), image.height(), 1, static_cast<std::uint16_t>(image.depth())};
    const std::uint32_t rowBytes = BitmapRowBytes(shape);
    // DIB rows are padded to a multiple of four bytes: five pixels at 24 bits fill 15 bytes of a
    // 16-byte row. Starting from zeros keeps the padding defined, since the copies below write
    // pixels only.
    rows.assign(BitmapImageBytes(info), 0);
    const auto width = static_cast<std::size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* from = image.constScanLine(image.height() - 1 - y);
        std::uint8_t* to = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // 0xAARRGGBB words are B, G, R, A in memory: the DIB's own order.
            std::memcpy(to, from, width * 4);
            break;
        case QImage::Format_RGB888:
            // RGB888 holds R, G, B in memory and the DIB wants B, G, R, so the outer two bytes of
            // each pixel change places.
            for (std::size_t x = 0; x < width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
            break;
        case QImage::Format_Indexed8:
            std::memcpy(to, from, width);
            break;
        default:
            // WriteBitmapFile converts other formats beforehand; its list of accepted formats and
            // the cases here must be changed together.
            return false;
        }
    }
    // The colour table follows the info header.
    const QList<QRgb> colours = image.colorTable();
    for (qsizetype i = 0; i < colours.size(); ++i) {
        // Each entry takes four bytes in the order blue, green, red, reserved, so colour 2 starts
        // 8 bytes after the header. The check stops the loop when the image has more colours than
        // the table has room for. Images without a colour table skip the loop.
        const std::size_t at = kBitmapInfoHeaderSize + static_cast<std::size_t>(i) * 4;
        if (at + 4 > info.size())
            break;
        info[at] = static_cast<std::uint8_t>(qBlue(colours[i]));
        info[at + 1] = static_cast<std::uint8_t>(qGreen(colours[i]));
        info[at + 2] = static_cast<std::uint8_t>(qRed(colours[i]));
    }
    return true;
}

// What the window thread hands back to a request that may have stopped waiting.
struct CSnapshotAnswer {
    // Manual reset and not set at first; the job sets it once.
    platform::Event done{true, false};
    std::atomic<bool> abandoned{false};
    // Written before done is set and read only after a wait on done has succeeded, so it needs no
    // lock of its own.
    std::string reply;
};

std::atomic<platform::MessageLoop*> g_SnapshotLoop{nullptr};

std::string AnswerFromPipe()
{
    // Loaded once, so the test and the call use the same loop. This does not keep the loop alive:
    // it has to outlast a request already under way.
    platform::MessageLoop* loop = g_SnapshotLoop.load();
    return loop != nullptr ? RequestSettingsFormSnapshot(*loop) : std::string();
}

} // namespace

bool FlattenDialogForSnapshot(QWidget* dialog)
{
    if (dialog == nullptr)
        return false;
    // The list is taken before the loop, so frames and labels added below are not visited. Being
    // limited to direct children, it also leaves out the inner edit of a spin box or an editable
    // combo box.
    const QList<QWidget*> children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (qobject_cast<QCheckBox*>(child) || qobject_cast<QRadioButton*>(child) || qobject_cast<QGroupBox*>(child)) {
            child->setEnabled(true);
        } else if (qobject_cast<QPushButton*>(child)) {
            child->hide();
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            // Only left or right survives: a centred edit comes out left-aligned, while the Max
            // Lanes field stays on the right.
            const Qt::Alignment alignment = (edit->alignment() & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
            ReplaceByFramedText(dialog, edit, edit->text(), alignment);
        } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            ReplaceByFramedText(dialog, combo, combo->currentText(), Qt::AlignLeft);
        } else if (qobject_cast<QAbstractSpinBox*>(child)) {
            child->hide();
        } else {
            child->setEnabled(true);
        }
    }
    return true;
}

bool WriteBitmapFile(const std::string& path, const QImage& bitmap)
{
    QImage image = bitmap;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_Indexed8:
        break;
    default:
        // A 16-bit or monochrome image, for example, becomes 32 bits here. The header below is
        // made from the converted image, so depth and rows agree.
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    std::vector<std::uint8_t> info =
        MakeBitmapInfo({image.width(), image.height(), 1, static_cast<std::uint16_t>(image.depth())});
    if (info.empty())
        return false;
    std::vector<std::uint8_t> rows;
    if (!FetchRows(image, info, rows))
        return false;
    return WriteBitmapBytes(path, info, rows);
}

bool SaveWindowAsBmp(QWidget* window, const std::string& path)
{
    if (window == nullptr || path.empty())
        return false;
    // A window that was never shown may not have its final style and font yet; this applies them
    // before the drawing.
    window->ensurePolished();
    const QSize size = window->size();
    if (size.isEmpty())
        return false;
    QImage picture(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn on it.
    picture.fill(window->palette().color(QPalette::Window));
    window->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return WriteBitmapFile(path, picture);
}

std::string MakeSettingsFormSnapshot()
{
    qvString folder = GetSpecialFolderPath(2);
    if (folder.IsEmpty())
        return ErrorReply("Cannot determine common documents folder for BMP file.");
    std::string path = folder.Std();
    // back() needs a non-empty string, which the folder check above guarantees.
    if (path.back() != '/')
        path += '/';
    // A fresh GUID gives each request its own file, so a new picture does not overwrite one still
    // being read. The file is left in place for whoever gets the path.
    path += qvString::NewGuidText().Std() + ".tmp";

    std::unique_ptr<CSetupParametersDialog> dialog = std::make_unique<CSetupParametersDialog>(nullptr);
    std::string error;
    if (!FlattenDialogForSnapshot(dialog.get()))
        error = "Failed to prepare dialog for conversion to BMP file.";
    else if (!SaveWindowAsBmp(dialog.get(), path))
        error = "Failed to create BMP file: \"" + path + "\"";
    dialog.reset();
    return error.empty() ? path : ErrorReply(error);
}

std::string RequestSettingsFormSnapshot(platform::MessageLoop& loop, int timeoutMs)
{
    // The job holds its own reference, so it can still run after this function has given up and
    // returned.
    auto answer = std::make_shared<CSnapshotAnswer>();
    loop.Post([answer] {
        // Nobody waits for a picture asked for too long ago.
        if (answer->abandoned)
            return;
        answer->reply = MakeSettingsFormSnapshot();
        answer->done.Set();
    });
    // In slices, so that a quit (the program going down) ends the wait at once.
    constexpr int kSliceMs = 100;
    // The time is counted in slices, not by a clock: 5000 ms allow 50 waits and 250 ms allow
    // three, thus up to 300 ms. With a timeout of 0 or less there is no wait at all.
    for (int waited = 0; waited < timeoutMs && !loop.QuitRequested(); waited += kSliceMs) {
        if (platform::WaitAny({&answer->done}, kSliceMs) == 0)
            return answer->reply;
    }
    // A job that has not started yet will now do nothing. One already past its check finishes the
    // picture, and its reply goes away with the shared answer.
    answer->abandoned = true;
    return ErrorReply("Failed to create dialog window.");
}

void ServeSettingsFormSnapshots(platform::MessageLoop* loop)
{
    // The loop is stored before the callback is registered, so a request that gets through finds
    // it. On the way out, a request between the two steps sees null and gets an empty reply.
    g_SnapshotLoop = loop;
    SetSettingsFormSnapshot(loop != nullptr ? &AnswerFromPipe : nullptr);
}
