#pragma once
// Every box and dialog of the program stands in front of its owner: the modal dialog
// open when it shows, else the main window, as a dialog without a parent does on
// Windows. Qt names its hidden leader window as the owner of a dialog without a
// parent widget, and window managers then let the main window come over it. A parent
// widget is no way out: the main window that a box disables would disable the box
// with it. So the owner is given to the window system only, when the dialog shows.
//
// A dialog never goes to an icon on its own: a minimise the window manager does
// anyway (its hints ask for none) is undone, so nothing the operator must answer
// hides behind a window that cannot be used. A click on the owner brings what stands
// in front of it forward again, for window managers that do not keep it there.

#include <QObject>

class QWidget;

class CDialogOwner : public QObject {
public:
    // Watches every window of the application from now on.
    explicit CDialogOwner(QWidget* mainWindow);
    ~CDialogOwner() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool IsDialog(const QWidget* window);
    // The window a dialog that shows now stands in front of.
    QWidget* OwnerFor(const QWidget* dialog) const;
    void GiveOwner(QWidget* dialog) const;
    void BringForwardWhatStandsBefore(QWidget* owner) const;

    QWidget* m_MainWindow;
};
