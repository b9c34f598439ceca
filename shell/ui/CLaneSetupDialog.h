#pragma once
// "Lane Setup": the lane ids of the merchant parameters with the descriptions of the
// lanes file. Lanes come from OLMS; only their descriptions are edited here, and each
// edit is saved at once.

#include <QDialog>

#include "shell/CLaneSetupModel.h"

class QTableWidget;

class CLaneSetupDialog : public QDialog {
public:
    static constexpr int kListControl = 1027;
    static constexpr int kAddButton = 1028;
    static constexpr int kDeleteButton = 1029;
    static constexpr int kEditButton = 1030;

    explicit CLaneSetupDialog(QWidget* parent = nullptr, CLanesFile file = CLanesFile());

    void FillList();
    void OnEdit();
    bool ReadLanesFile(CLaneDescriptions& map) const { return m_Model.File().Read(map); }
    bool WriteLanesFile(const CLaneDescriptions& map) const { return m_Model.File().Write(map); }
    bool ClearLanesFile() const { return m_Model.File().Clear(); }

    QTableWidget* List() const { return m_List; }

private:
    CLaneSetupModel m_Model;
    QTableWidget* m_List = nullptr;
};
