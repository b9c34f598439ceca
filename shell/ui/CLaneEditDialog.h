#pragma once
// "Lane Edit Dialog": the description of one lane, its lane id shown read-only. OK
// refuses a description the lanes file cannot hold and stays open.

#include <string>

#include <QDialog>

class QLineEdit;

class CLaneEditDialog : public QDialog {
public:
    static constexpr int kLaneIdControl = 1034;
    static constexpr int kDescriptionControl = 1035;

    explicit CLaneEditDialog(QWidget* parent = nullptr);

    void SetTexts(const std::string& laneId, const std::string& description);
    const std::string& LaneId() const { return m_LaneId; }
    const std::string& Description() const { return m_Description; }

    void accept() override;

private:
    std::string m_LaneId;
    std::string m_Description;
    QLineEdit* m_LaneIdEdit = nullptr;
    QLineEdit* m_DescriptionEdit = nullptr;
};
