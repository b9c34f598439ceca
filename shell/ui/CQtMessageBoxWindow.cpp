#include "shell/ui/CQtMessageBoxWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "server/common/CTimedMessageBox.h"
#include "shell/ui/CDialogUnits.h"
#include "shell/ui/CQtMessageLoop.h"

namespace {

// Enter, Esc and the window manager's close never end the box: only its buttons do.
class CBoxDialog : public QDialog {
public:
    explicit CBoxDialog(QWidget* parent) : QDialog(parent) {}
    void accept() override {}
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

CQtMessageBoxWindow::CQtMessageBoxWindow(CTimedMessageBox& box, QWidget* mainWindow)
    : m_Box(box), m_MainWindow(mainWindow)
{
}

CQtMessageBoxWindow::~CQtMessageBoxWindow()
{
    Destroy();
}

int CQtMessageBoxWindow::DuX(int du) const
{
    return CDialogUnits(m_Dialog->font()).X(du);
}

int CQtMessageBoxWindow::DuY(int du) const
{
    return CDialogUnits(m_Dialog->font()).Y(du);
}

bool CQtMessageBoxWindow::Create()
{
    if (m_Dialog != nullptr)
        return true;
    // Not a child of the main window: the main window it disables must not disable
    // the box with it. Over a modal dialog (Setup during Load New Parameters) it
    // belongs to that dialog, so that the window manager keeps it in front of it and
    // the dialog's modality leaves it alone.
    m_Dialog = new CBoxDialog(QApplication::activeModalWidget());
    m_Dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    m_Dialog->setModal(false);
    m_Dialog->setObjectName("TimedMessageBox");
    m_Dialog->setStyleSheet("#TimedMessageBox { border: 1px solid palette(mid); }");
    m_Dialog->setFont(CDialogUnits::DialogFont());
    m_Message = new QLabel(m_Dialog);
    m_Message->setObjectName("BoxMessage");
    m_Message->setWordWrap(true);
    m_Message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_Line = new QLabel(QString::fromUtf8(kBoxPleaseWait), m_Dialog);
    m_Line->setObjectName("BoxLine");
    m_Line->setAlignment(Qt::AlignCenter);
    m_Yes = new QPushButton("Yes", m_Dialog);
    m_No = new QPushButton("No", m_Dialog);
    m_Yes->hide();
    m_No->hide();
    QObject::connect(m_Yes, &QPushButton::clicked, m_Dialog, [this] { m_Box.OnButtonReleased(kBoxYesButton); });
    QObject::connect(m_No, &QPushButton::clicked, m_Dialog, [this] { m_Box.OnButtonReleased(kBoxNoButton); });
    Layout(DuX(186));
    Place();
    // Created visible, unless the box keeps it hidden while the main window is.
    Show();
    return true;
}

void CQtMessageBoxWindow::Layout(int width)
{
    m_Message->setGeometry(DuX(6), DuY(6), width - DuX(15), DuY(30));
    m_Line->setGeometry(DuX(6), DuY(39), width - DuX(15), DuY(10));
    // The template's buttons are too small for a modern button face; they keep their
    // places at the right and grow to fit their text.
    const int buttonWidth = std::max(DuX(25), m_Yes->sizeHint().width());
    const int buttonHeight = std::max(DuY(11), m_Yes->sizeHint().height());
    m_No->setGeometry(width - DuX(4) - buttonWidth, DuY(52), buttonWidth, buttonHeight);
    m_Yes->setGeometry(width - DuX(4) - 2 * buttonWidth - DuX(5), DuY(52), buttonWidth, buttonHeight);
    m_Dialog->setFixedSize(width, std::max(DuY(66), DuY(52) + buttonHeight + DuY(3)));
}

void CQtMessageBoxWindow::FitLine()
{
    // A countdown line longer than the template's width widens the box rather than
    // being cut.
    const int needed = QFontMetrics(m_Line->font()).horizontalAdvance(m_Line->text()) + DuX(15) + DuX(4);
    if (needed > m_Dialog->width()) {
        Layout(needed);
        Place();
    }
}

void CQtMessageBoxWindow::Place()
{
    // Centred over the modal dialog it belongs to, else over the main window.
    const QWidget* over = m_Dialog->parentWidget();
    if (over == nullptr || !over->isVisible())
        over = m_MainWindow != nullptr && m_MainWindow->isVisible() ? m_MainWindow : nullptr;
    QRect area = over != nullptr ? over->frameGeometry() : QRect();
    if (area.isEmpty() && QApplication::primaryScreen() != nullptr)
        area = QApplication::primaryScreen()->availableGeometry();
    m_Dialog->move(area.center() - QPoint(m_Dialog->width() / 2, m_Dialog->height() / 2));
}

void CQtMessageBoxWindow::Destroy()
{
    if (m_Dialog != nullptr) {
        m_Dialog->hide();
        delete m_Dialog;
        m_Dialog = nullptr;
        m_Message = m_Line = nullptr;
        m_Yes = m_No = nullptr;
    }
}

void CQtMessageBoxWindow::AddCaption(const std::string& title)
{
    if (m_Dialog == nullptr)
        return;
    const bool shown = m_Dialog->isVisible();
    m_Dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    m_Dialog->setWindowTitle(QString::fromStdString(title));
    m_Dialog->setStyleSheet(QString());
    if (shown)
        m_Dialog->show();
}

QWidget* CQtMessageBoxWindow::Control(int id) const
{
    if (m_Dialog == nullptr)
        return nullptr;
    switch (id) {
    case kBoxMessageControl: return m_Message;
    case kBoxLineControl: return m_Line;
    case kBoxYesButton: return m_Yes;
    case kBoxNoButton: return m_No;
    default: return nullptr;
    }
}

void CQtMessageBoxWindow::SetControlText(int id, const std::string& text)
{
    // Line breaks of the design's texts are CR LF or a lone CR.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n").replace('\r', '\n');
    if (auto* label = qobject_cast<QLabel*>(Control(id))) {
        label->setText(shown);
        if (label == m_Line)
            FitLine();
        // The step that follows may keep the window thread busy: the operator reads
        // the new text before it starts.
        if (label == m_Message)
            PaintNow();
    } else if (auto* button = qobject_cast<QPushButton*>(Control(id)))
        button->setText(shown);
}

std::string CQtMessageBoxWindow::GetControlText(int id) const
{
    if (auto* label = qobject_cast<QLabel*>(Control(id)))
        return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(Control(id)))
        return button->text().toStdString();
    return std::string();
}

void CQtMessageBoxWindow::ShowControl(int id, bool show)
{
    if (QWidget* control = Control(id))
        control->setVisible(show);
}

bool CQtMessageBoxWindow::IsControlShown(int id) const
{
    const QWidget* control = Control(id);
    return control != nullptr && !control->isHidden();
}

void CQtMessageBoxWindow::SetCentred(int id, bool centred)
{
    if (auto* label = qobject_cast<QLabel*>(Control(id)))
        label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
}

void CQtMessageBoxWindow::SetDefaultButton(int id)
{
    if (m_Dialog == nullptr)
        return;
    m_Yes->setDefault(id == kBoxYesButton);
    m_No->setDefault(id == kBoxNoButton);
    if (id == kBoxYesButton)
        m_Yes->setFocus();
    else if (id == kBoxNoButton)
        m_No->setFocus();
}

void CQtMessageBoxWindow::PaintNow()
{
    if (auto* loop = dynamic_cast<CQtMessageLoop*>(platform::MessageLoop::Current()))
        loop->PaintNow(m_Dialog);
}

bool CQtMessageBoxWindow::IsVisible() const
{
    return m_Dialog != nullptr && m_Dialog->isVisible();
}

void CQtMessageBoxWindow::Show()
{
    if (m_Dialog == nullptr)
        return;
    bool show = true;
    m_Box.OnWindowPosChanging(show);
    if (show)
        m_Dialog->show();
}
