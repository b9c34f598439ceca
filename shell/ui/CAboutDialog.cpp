/*
 * Builds the whole about box in its constructor: logo and title side by side, then the version,
 * the notice and the OK button below them. BlueText makes the coloured labels. The dialog is the
 * Qt parent of its widgets and deletes them, so nothing is freed here.
 */
#include "shell/ui/CAboutDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/ui/CDialogUnits.h"
#include "shell/ui/CMainFrame.h"

namespace {

QLabel* BlueText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The transparent background lets the dialog's white show behind the text.
    label->setStyleSheet("color: rgb(0, 0, 255); background: transparent;");
    return label;
}

} // namespace

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About");
    setModal(true);
    setAutoFillBackground(true);
    // Only the Window colour of a copy is changed; the other colours stay as they were.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* layout = new QVBoxLayout(this);
    auto* pictures = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(CMainFrame::ApplicationPixmap(64));
    pictures->addWidget(logo, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* title = BlueText("<b>Corvanta</b><br>Gift and loyalty server for Rezar", this);
    pictures->addWidget(title, 1, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addLayout(pictures);
    auto* version = BlueText(kVersionText, this);
    version->setObjectName("Version");
    layout->addWidget(version);
    auto* notice = BlueText("Serves the store's POS lanes on TCP port 9100 and exchanges their gift-card and "
                            "loyalty requests with the Rezar host.",
                            this);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    // Takes up the spare height, which keeps the button at the bottom.
    layout->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    // Measured with the dialog's own font: a horizontal base of 6 makes 235 units 235 * 6 / 4 =
    // 352 pixels.
    const CDialogUnits units(font());
    setFixedSize(units.X(235), units.Y(198));
}
