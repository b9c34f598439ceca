#pragma once
// "Setup Corvanta Parameters": the stored merchant parameters, read-only, passwords
// masked; Load New Parameters downloads a fresh set from OLMS, Lane Setup opens the
// lane dialogs. The dialog itself changes no parameter.

#include <QDialog>

#include "shell/CSetupParametersModel.h"

class QCheckBox;
class QLineEdit;

class CSetupParametersDialog : public QDialog {
public:
    static constexpr int kUsePasswordControl = 1002;
    static constexpr int kPasswordControl = 1003;
    static constexpr int kRezarUserIdControl = 1012;
    static constexpr int kRezarPasswordControl = 1013;
    static constexpr int kHostControl = 1016;
    static constexpr int kPortControl = 1017;
    static constexpr int kNoHostConnectControl = 1025;
    static constexpr int kTrayControl = 1026;
    static constexpr int kVerifyCertificateControl = 1028;
    static constexpr int kLaneSetupButton = 1036;
    static constexpr int kMaximumLanesControl = 1043;
    static constexpr int kLoadParametersButton = 1053;

    // Fills the fields with the parameters as stored now.
    explicit CSetupParametersDialog(QWidget* parent = nullptr);

    // The Setup command: the dialog run modally without a parent; true when the
    // interfaces are to restart, after OK or once a load was attempted, however the
    // dialog was closed.
    static bool RunModalForRestart();

    bool LoadFromParameters() { return CSetupParametersModel::LoadFromParameters(m_Values); }
    void OnLoadNewParameters();
    void OnLaneSetup();
    // Set once Load New Parameters was pressed, whatever came of it.
    bool ParametersLoaded() const { return m_ParametersLoaded; }
    const CSetupParameterValues& Values() const { return m_Values; }

private:
    class CWizardUi;

    void LoadParametersWizard();
    // The members into the controls.
    void ShowValues();

    CSetupParameterValues m_Values;
    bool m_ParametersLoaded = false;
    QCheckBox* m_UsePassword = nullptr;
    QLineEdit* m_Password = nullptr;
    QCheckBox* m_Tray = nullptr;
    QCheckBox* m_NoHostConnect = nullptr;
    QCheckBox* m_VerifyCertificate = nullptr;
    QLineEdit* m_MaximumLanes = nullptr;
    QLineEdit* m_Host = nullptr;
    QLineEdit* m_RezarPassword = nullptr;
    QLineEdit* m_Port = nullptr;
    QLineEdit* m_RezarUserId = nullptr;
};
