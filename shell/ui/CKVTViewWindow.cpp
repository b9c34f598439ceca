#include "shell/ui/CKVTViewWindow.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QTimer>

#include "shell/ui/CMainFrame.h"
#include "shell/ui/CSetupParametersDialog.h"

CKVTViewWindow::CKVTViewWindow(CMainFrame& frame, platform::MessageLoop& loop)
    : QTreeWidget(&frame), m_Frame(frame), m_Loop(loop), m_Logic(*this, loop)
{
    setColumnCount(1);
    setHeaderLabels({"Internet Traffic"});
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setObjectName("TrafficList");
}

CKVTViewWindow::~CKVTViewWindow()
{
    while (m_WaitCursors > 0) {
        QApplication::restoreOverrideCursor();
        --m_WaitCursors;
    }
}

void CKVTViewWindow::SetMainCaption(const std::string& caption)
{
    m_Frame.setWindowTitle(QString::fromStdString(caption));
}

void CKVTViewWindow::RowsChanged()
{
    // Every request adds lines, and drawing the list costs more than a request: a
    // quiet list shows a line at once, a busy one is drawn once a second (its rows
    // are stamped to the second) with every line of that second.
    if (m_FillPending)
        return;
    m_FillPending = true;
    const qint64 wait = m_LastFill.isValid() ? std::max<qint64>(0, kFillIntervalMs - m_LastFill.elapsed()) : 0;
    QTimer::singleShot(static_cast<int>(wait), this, [this] {
        m_FillPending = false;
        m_LastFill.start();
        FillRows();
    });
}

void CKVTViewWindow::FillRows()
{
    setUpdatesEnabled(false);
    clear();
    for (const auto& row : m_Logic.TrafficList().Rows())
        addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(row)}));
    setUpdatesEnabled(true);
}

void CKVTViewWindow::SetWaitCursor(bool wait)
{
    if (wait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++m_WaitCursors;
    } else if (m_WaitCursors > 0) {
        QApplication::restoreOverrideCursor();
        --m_WaitCursors;
    }
}

void CKVTViewWindow::CloseMainWindow()
{
    // Posted, so that no pause of a later sequence runs it early.
    m_Loop.Post([this] { m_Frame.CloseFrame(); });
}

bool CKVTViewWindow::RunSetupDialog()
{
    return CSetupParametersDialog::RunModalForRestart();
}
