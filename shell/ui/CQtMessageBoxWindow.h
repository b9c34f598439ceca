#pragma once
// The timed message box's window on Qt (dialog 107): a small modeless dialog with the
// message, the "Please Wait . . ." line and the Yes and No buttons. Dialog units
// become pixels by the font's average character size.

#include <string>

#include <QPointer>
#include <QDialog>

#include "server/common/CTimedMessageBoxWindow.h"

class QLabel;
class QPushButton;
class QWidget;

class CQtMessageBoxWindow : public CTimedMessageBoxWindow {
public:
    CQtMessageBoxWindow(CTimedMessageBox& box, QWidget* mainWindow);
    ~CQtMessageBoxWindow() override;

    bool Create() override;
    void Destroy() override;
    bool Exists() const override { return m_Dialog != nullptr; }
    void AddCaption(const std::string& title) override;
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) const override;
    void ShowControl(int id, bool show) override;
    bool IsControlShown(int id) const override;
    void SetCentred(int id, bool centred) override;
    void SetDefaultButton(int id) override;
    bool IsVisible() const override;
    void Show() override;

    QDialog* Dialog() const { return m_Dialog; }

private:
    QWidget* Control(int id) const;
    // Dialog units of the template to pixels of the dialog's font.
    int DuX(int du) const;
    int DuY(int du) const;
    void Layout(int width);
    void FitLine();
    void Place();
    // Draws the box on the screen now, without running anything posted.
    void PaintNow();

    CTimedMessageBox& m_Box;
    QWidget* m_MainWindow;
    // Guarded: a modal dialog it belongs to takes it along when it goes.
    QPointer<QDialog> m_Dialog;
    QLabel* m_Message = nullptr;
    QLabel* m_Line = nullptr;
    QPushButton* m_Yes = nullptr;
    QPushButton* m_No = nullptr;
};
