#pragma once
// The timed message box's window system on Qt: its windows, and the main window as
// the owner a box disables while it stands.

#include <memory>

#include "server/common/CTimedMessageBoxWindow.h"

class QWidget;

class CQtMessageBoxPort : public CTimedMessageBoxPort {
public:
    CQtMessageBoxPort();
    ~CQtMessageBoxPort() override;

    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override;
    CBoxOwnerWindow* MainWindow() override;
    // None before the main window exists and after it has gone.
    void SetMainWindow(QWidget* window);

private:
    class COwner;
    std::unique_ptr<COwner> m_Owner;
    QWidget* m_MainWindow = nullptr;
};
