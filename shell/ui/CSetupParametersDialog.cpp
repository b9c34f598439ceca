/*
 * Builds a fixed-size form in dialog units and fills it from a copy of the stored parameters. Data
 * flows one way: LoadFromParameters reads the store into m_Values, then ShowValues copies m_Values
 * into the controls, so a refresh needs both calls in that order. The load button records the
 * attempt and runs the wizard, which talks back through CWizardUi and can trigger that same
 * refresh. No code here copies a control's content back into m_Values.
 */
#include "shell/ui/CSetupParametersDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/CLoadParametersWizard.h"
#include "shell/ui/CDialogMessage.h"
#include "shell/ui/CDialogUnits.h"
#include "shell/ui/CLaneSetupDialog.h"

// Gives the wizard its cursor, messages and refresh on this dialog. It is nested so that it may
// call the private ShowValues, and it keeps only a reference, so it must not outlive the dialog.
class CSetupParametersDialog::CWizardUi : public CLoadParametersWizard::CUi {
public:
    explicit CWizardUi(CSetupParametersDialog& dialog) : m_Dialog(dialog) {}
    // Qt keeps override cursors on a stack, so each begin needs its own EndWaitCursor; a missing
    // one leaves the wait cursor over the whole application.
    void BeginWaitCursor() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndWaitCursor() override { QApplication::restoreOverrideCursor(); }
    void ShowNewParameters() override
    {
        // The store is read first because ShowValues looks only at m_Values; the other way round
        // the old values would stay on the screen.
        m_Dialog.LoadFromParameters();
        m_Dialog.ShowValues();
    }
    void Notify(const std::string& text) override { CDialogMessage::Notify(&m_Dialog, text); }
    bool AskYesNo(const std::string& text) override { return CDialogMessage::AskYesNo(&m_Dialog, text); }

private:
    CSetupParametersDialog& m_Dialog;
};

namespace {

// Makes an edit owned by the dialog and named by its control number in decimal, so 1012 can be
// found as the child "1012". It starts disabled whatever readOnly says, and nothing in this class
// enables it later.
QLineEdit* AddEdit(QWidget* dialog, const CDialogUnits& du, int id, int x, int y, int width, int height,
                   bool readOnly)
{
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(readOnly);
    edit->setEnabled(false);
    du.Place(edit, x, y, width, height);
    return edit;
}

QCheckBox* AddCheck(QWidget* dialog, const CDialogUnits& du, int id, const char* text, int x, int y, int width,
                    int height)
{
    auto* box = new QCheckBox(text, dialog);
    box->setObjectName(QString::number(id));
    box->setEnabled(false);
    du.Place(box, x, y, width, height, true);
    return box;
}

// The label gets no object name and no pointer to it is kept, since its text does not change; the
// dialog deletes it as its child.
void AddLabel(QWidget* dialog, const CDialogUnits& du, const char* text, int x, int y, int width, int height)
{
    du.Place(new QLabel(text, dialog), x, y, width, height, true);
}

// Group boxes are siblings of the controls they frame, as in the template, so a walk
// over the dialog's children meets every control.
void AddGroup(QWidget* dialog, const CDialogUnits& du, const char* text, int x, int y, int width, int height)
{
    du.Place(new QGroupBox(text, dialog), x, y, width, height);
}

} // namespace

CSetupParametersDialog::CSetupParametersDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Setup Corvanta Parameters");
    setFont(CDialogUnits::DialogFont());
    // The units are taken from the dialog's font, so setFont has to come before this line, or
    // every position and the window size would follow another font.
    const CDialogUnits du(font());
    setFixedSize(du.X(357), du.Y(229));

    AddGroup(this, du, "Merchant Information", 7, 10, 155, 90);
    AddLabel(this, du, "Rezar User ID", 27, 24, 70, 8);
    m_RezarUserId = AddEdit(this, du, kRezarUserIdControl, 27, 36, 103, 18, true);
    AddLabel(this, du, "Rezar Password", 27, 58, 70, 8);
    m_RezarPassword = AddEdit(this, du, kRezarPasswordControl, 27, 71, 103, 18, true);
    AddGroup(this, du, "Service URL and Port", 178, 10, 152, 89);
    AddLabel(this, du, "Rezar Host URL", 197, 24, 70, 8);
    m_Host = AddEdit(this, du, kHostControl, 197, 36, 103, 18, true);
    AddLabel(this, du, "Rezar Host Port", 197, 58, 70, 8);
    m_Port = AddEdit(this, du, kPortControl, 197, 71, 103, 18, true);
    AddGroup(this, du, "Zent Information", 8, 114, 323, 54);
    m_UsePassword = AddCheck(this, du, kUsePasswordControl, "Use Client / Server Password", 34, 127, 109, 10);
    m_Password = AddEdit(this, du, kPasswordControl, 31, 139, 115, 18, false);
    m_Tray = AddCheck(this, du, kTrayControl, "Go To System Tray when Minimized.", 177, 126, 131, 10);
    m_NoHostConnect = AddCheck(this, du, kNoHostConnectControl, "Do Not Connect To Host on Startup", 177, 139, 129, 10);
    m_VerifyCertificate = AddCheck(this, du, kVerifyCertificateControl, "Verify SSL Certificate", 177, 150, 82, 10);
    AddLabel(this, du, "Max Lanes", 85, 183, 36, 8);
    m_MaximumLanes = AddEdit(this, du, kMaximumLanesControl, 127, 178, 40, 14, true);
    m_MaximumLanes->setAlignment(Qt::AlignRight);

    auto* laneSetup = new QPushButton("Lane Setup", this);
    laneSetup->setObjectName(QString::number(kLaneSetupButton));
    // A push button in a QDialog is an auto-default button unless told otherwise, and Enter would
    // press it while it has the focus. With this off here and on the load button, Enter stays with
    // OK.
    laneSetup->setAutoDefault(false);
    du.Place(laneSetup, 177, 178, 73, 14);
    auto* load = new QPushButton("Load New Parameters", this);
    load->setObjectName(QString::number(kLoadParametersButton));
    load->setAutoDefault(false);
    du.Place(load, 131, 200, 87, 14, true);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    du.Place(ok, 76, 200, 50, 14);
    connect(laneSetup, &QPushButton::clicked, this, &CSetupParametersDialog::OnLaneSetup);
    connect(load, &QPushButton::clicked, this, &CSetupParametersDialog::OnLoadNewParameters);
    // OK only closes the dialog with Accepted; nothing is saved on the way.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    LoadFromParameters();
    ShowValues();
}

// For example, Load New Parameters followed by Escape gives Rejected from exec, but
// ParametersLoaded() is true and so is the result. Escape alone gives false.
bool CSetupParametersDialog::RunModalForRestart()
{
    CSetupParametersDialog dialog(nullptr);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    return accepted || dialog.ParametersLoaded();
}

// Overwrites every control from m_Values and reads nothing from the store. The flags are numbers,
// and any value but 0 shows as a checked box.
void CSetupParametersDialog::ShowValues()
{
    m_UsePassword->setChecked(m_Values.usePassword != 0);
    m_Password->setText(CDialogMessage::ToQt(m_Values.clientServerPassword));
    m_Tray->setChecked(m_Values.tray != 0);
    m_NoHostConnect->setChecked(m_Values.noHostConnect != 0);
    m_VerifyCertificate->setChecked(m_Values.verifyCertificate != 0);
    m_MaximumLanes->setText(CDialogMessage::ToQt(m_Values.maximumLanes));
    m_Host->setText(CDialogMessage::ToQt(m_Values.host));
    m_RezarPassword->setText(CDialogMessage::ToQt(m_Values.rezarPassword));
    m_Port->setText(CDialogMessage::ToQt(m_Values.port));
    m_RezarUserId->setText(CDialogMessage::ToQt(m_Values.rezarUserId));
    // A long host name is read from its start.
    for (QLineEdit* edit : {m_Password, m_MaximumLanes, m_Host, m_RezarPassword, m_Port, m_RezarUserId})
        edit->setCursorPosition(0);
}

void CSetupParametersDialog::OnLoadNewParameters()
{
    // Set before the wizard runs, so a download that fails or is cancelled still counts as an
    // attempt for RunModalForRestart.
    m_ParametersLoaded = true;
    LoadParametersWizard();
}

void CSetupParametersDialog::LoadParametersWizard()
{
    // The wizard works through this object, so it is declared first and lives until Run has
    // returned.
    CWizardUi ui(*this);
    CLoadParametersWizard(ui).Run();
}

// Runs the lane dialog modally and ignores its result. m_ParametersLoaded stays as it was, so a
// visit to the lanes does not by itself make RunModalForRestart return true.
void CSetupParametersDialog::OnLaneSetup()
{
    CLaneSetupDialog lanes(nullptr);
    lanes.exec();
}
