#include "shell/ui/CKVTViewWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QTimer>

#include "shell/ui/CMainFrame.h"
#include "shell/ui/CSetupParametersDialog.h"

CKVTViewWindow::CKVTViewWindow(CMainFrame& frame, platform::MessageLoop& loop)
    : QTreeWidget(&frame), m_Frame(frame), m_Logic(*this, loop)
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
    // Every request adds lines; filling and drawing the list once a line cost more
    // than the request itself under load, so the lines of a moment go in together.
    if (m_FillPending)
        return;
    m_FillPending = true;
    QTimer::singleShot(kFillDelayMs, this, [this] {
        m_FillPending = false;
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
    QTimer::singleShot(0, &m_Frame, [this] { m_Frame.close(); });
}

bool CKVTViewWindow::RunSetupDialog()
{
    return CSetupParametersDialog::RunModalForRestart();
}
