#include "shell/ui/CDialogOwner.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

CDialogOwner::CDialogOwner(QWidget* mainWindow) : m_MainWindow(mainWindow)
{
    qApp->installEventFilter(this);
}

CDialogOwner::~CDialogOwner()
{
    qApp->removeEventFilter(this);
}

bool CDialogOwner::IsDialog(const QWidget* window)
{
    return window->isWindow() && window->windowType() == Qt::Dialog;
}

QWidget* CDialogOwner::OwnerFor(const QWidget* dialog) const
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != dialog && modal->isVisible())
        return modal;
    return m_MainWindow;
}

void CDialogOwner::GiveOwner(QWidget* dialog) const
{
    QWidget* owner = OwnerFor(dialog);
    QWindow* window = dialog->windowHandle();
    QWindow* ownerWindow = owner != nullptr ? owner->window()->windowHandle() : nullptr;
    // The window system reads the owner when the window is mapped, which follows the
    // show event.
    if (window != nullptr && ownerWindow != nullptr && ownerWindow != window)
        window->setTransientParent(ownerWindow);
}

void CDialogOwner::BringForwardWhatStandsBefore(QWidget* owner) const
{
    // Only while the owner cannot be used: a disabled main window or a modal dialog.
    if (owner->isEnabled() && QApplication::activeModalWidget() == nullptr)
        return;
    QWindow* ownerWindow = owner->windowHandle();
    if (ownerWindow == nullptr)
        return;
    // What stands in front of the owner, nearest first, so that what is owned by a
    // dialog ends up in front of that dialog.
    std::vector<std::pair<int, QWidget*>> standing;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == owner || !IsDialog(window) || !window->isVisible() || window->isMinimized() ||
            window->windowHandle() == nullptr)
            continue;
        int depth = 0;
        for (QWindow* up = window->windowHandle()->transientParent(); up != nullptr; up = up->transientParent()) {
            ++depth;
            if (up == ownerWindow) {
                standing.emplace_back(depth, window);
                break;
            }
        }
    }
    if (standing.empty())
        return;
    std::stable_sort(standing.begin(), standing.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, window] : standing)
        window->raise();
    standing.back().second->activateWindow();
}

bool CDialogOwner::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // A parent widget already names the owner.
        if (window != m_MainWindow && IsDialog(window) && window->parentWidget() == nullptr)
            GiveOwner(window);
        break;
    case QEvent::WindowStateChange:
        if (window != m_MainWindow && IsDialog(window) && window->isMinimized()) {
            // Undone once the window manager has finished the minimise; one that took
            // the owner along brings it back with the dialog.
            QTimer::singleShot(0, window, [window] {
                if (!window->isMinimized() || !window->isVisible())
                    return;
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                window->raise();
                window->activateWindow();
            });
        }
        break;
    case QEvent::WindowActivate:
        if (window == m_MainWindow)
            BringForwardWhatStandsBefore(window);
        break;
    default:
        break;
    }
    return false;
}
