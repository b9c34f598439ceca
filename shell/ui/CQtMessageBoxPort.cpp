/*
 * Supplies the timed message box with its Qt windows and wraps the main window in an owner object
 * that passes enabling and visibility through to the widget.
 */
#include "shell/ui/CQtMessageBoxPort.h"

#include <QWidget>

#include "shell/ui/CQtMessageBoxWindow.h"

class CQtMessageBoxPort::COwner : public CBoxOwnerWindow {
public:
    explicit COwner(QWidget* window) : m_Window(window) {}
    bool IsEnabled() const override { return m_Window->isEnabled(); }
    void Enable(bool enable) override { m_Window->setEnabled(enable); }
    bool IsVisible() const override { return m_Window->isVisible(); }

private:
    QWidget* m_Window;
};

// Defined here because unique_ptr can delete COwner only where its type is complete.
CQtMessageBoxPort::CQtMessageBoxPort() = default;

CQtMessageBoxPort::~CQtMessageBoxPort() = default;

std::unique_ptr<CTimedMessageBoxWindow> CQtMessageBoxPort::NewWindow(CTimedMessageBox& box)
{
    return std::make_unique<CQtMessageBoxWindow>(box, m_MainWindow);
}

CBoxOwnerWindow* CQtMessageBoxPort::MainWindow()
{
    return m_Owner.get();
}

void CQtMessageBoxPort::SetMainWindow(QWidget* window)
{
    m_MainWindow = window;
    // Replacing the owner destroys the old one, so a pointer from an earlier MainWindow call must
    // not be kept.
    m_Owner = window != nullptr ? std::make_unique<COwner>(window) : nullptr;
}
