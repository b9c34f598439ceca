/*
 * Edits one lane's description. The caller fills the dialog with SetTexts, runs it, and reads
 * Description() once it was accepted. The fields hold decoded characters while m_Description holds
 * the file's bytes, so SetTexts decodes and accept encodes.
 */
#include "shell/ui/CLaneEditDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "shell/CLaneSetupModel.h"
#include "shell/ui/CDialogMessage.h"
#include "shell/ui/CDialogUnits.h"

CLaneEditDialog::CLaneEditDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Lane Edit Dialog");
    setFont(CDialogUnits::DialogFont());
    // The font must be set before this, because every position and size below is derived from its
    // measurements.
    const CDialogUnits du(font());
    setFixedSize(du.X(186), du.Y(89));

    auto* laneIdLabel = new QLabel("OLMS Lane ID", this);
    du.Place(laneIdLabel, 13, 13, 47, 8, true);
    m_LaneIdEdit = new QLineEdit(this);
    m_LaneIdEdit->setObjectName(QString::number(kLaneIdControl));
    m_LaneIdEdit->setReadOnly(true);
    m_LaneIdEdit->setEnabled(false);
    m_LaneIdEdit->setAlignment(Qt::AlignRight);
    m_LaneIdEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_LaneIdEdit));
    du.Place(m_LaneIdEdit, 105, 8, 40, 14);

    auto* descriptionLabel = new QLabel("Description", this);
    du.Place(descriptionLabel, 15, 38, 36, 8, true);
    m_DescriptionEdit = new QLineEdit(this);
    m_DescriptionEdit->setObjectName(QString::number(kDescriptionControl));
    du.Place(m_DescriptionEdit, 71, 35, 102, 14);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    du.Place(ok, 34, 62, 50, 14);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    du.Place(cancel, 112, 62, 50, 14);
    connect(ok, &QPushButton::clicked, this, &CLaneEditDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CLaneEditDialog::reject);
    // The lane id field is disabled, so typing starts in the description.
    m_DescriptionEdit->setFocus();
}

void CLaneEditDialog::SetTexts(const std::string& laneId, const std::string& description)
{
    // The members are filled as well as the fields, so a cancelled dialog still returns the texts
    // it was given.
    m_LaneId = laneId;
    m_Description = description;
    m_LaneIdEdit->setText(CDialogMessage::ToQt(laneId));
    m_DescriptionEdit->setText(QString::fromStdU32String(CLanesFile::Decode(description)));
}

// Runs for the OK button and for Enter, which presses it as the default. The texts are checked
// before the description is stored or the dialog closes.
void CLaneEditDialog::accept()
{
    const QString laneId = m_LaneIdEdit->text();
    const QString description = m_DescriptionEdit->text();
    m_LaneId = CDialogMessage::FromQt(laneId);
    const std::u32string characters = description.toStdU32String();
    const std::string notice = CLaneSetupModel::CheckLaneEdit(laneId.toStdU32String(), characters);
    if (!notice.empty()) {
        CDialogMessage::Notify(this, notice);
        // Leaving without QDialog::accept keeps the dialog open with the typed text, and
        // m_Description keeps its earlier bytes.
        return;
    }
    // The check has made sure every character has its byte.
    CLanesFile::Encode(characters, m_Description);
    QDialog::accept();
}
