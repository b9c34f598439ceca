/*
 * Shows modal boxes that block until answered, and converts between Latin-1 strings and QString.
 * Both boxes pass their text through ToQt.
 */
#include "shell/ui/CDialogMessage.h"

#include <QMessageBox>

#include "server/common/CTimedMessageBox.h"

void CDialogMessage::Notify(QWidget* parent, const std::string& text)
{
    QMessageBox::information(parent, kApplicationTitle, ToQt(text), QMessageBox::Ok);
}

bool CDialogMessage::AskYesNo(QWidget* parent, const std::string& text)
{
    // Enter means Yes, the default button; a result other than Yes counts as a refusal.
    return QMessageBox::question(parent, kApplicationTitle, ToQt(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

QString CDialogMessage::ToQt(const std::string& text)
{
    QString out = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    out.replace("\r\n", "\n");
    return out;
}

std::string CDialogMessage::FromQt(const QString& text)
{
    // Not a full inverse of ToQt: LF stays LF, and characters outside Latin-1 are lost.
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
