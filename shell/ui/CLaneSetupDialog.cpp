/*
 * Lists the lanes in a two-column table and lets the operator change one description at a time.
 * The constructor builds the controls and calls FillList, which takes its rows from m_Model.
 * OnEdit passes the selected row to a CLaneEditDialog, gives an accepted description to the model
 * at once and fills the list again. OK and Cancel here only close the dialog, so Cancel does not
 * take back an edit already saved.
 */
#include "shell/ui/CLaneSetupDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "shell/ui/CDialogMessage.h"
#include "shell/ui/CDialogUnits.h"
#include "shell/ui/CLaneEditDialog.h"

CLaneSetupDialog::CLaneSetupDialog(QWidget* parent, CLanesFile file) : QDialog(parent), m_Model(std::move(file))
{
    setWindowTitle("Lane Setup");
    setFont(CDialogUnits::DialogFont());
    const CDialogUnits du(font());
    setFixedSize(du.X(326), du.Y(138));

    m_List = new QTableWidget(0, 2, this);
    m_List->setObjectName(QString::number(kListControl));
    m_List->setHorizontalHeaderLabels({"OLMS Lane ID", "Description"});
    m_List->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_List->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_List->horizontalHeader()->setStretchLastSection(false);
    m_List->setColumnWidth(0, 150);
    m_List->setColumnWidth(1, 200);
    m_List->verticalHeader()->hide();
    m_List->verticalHeader()->setDefaultSectionSize(m_List->fontMetrics().height() + 4);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be typed into, so a change has to go through OnEdit and the edit dialog's
    // check.
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setShowGrid(true);
    du.Place(m_List, 35, 17, 255, 68);

    struct Button {
        int id;
        const char* text;
        int x;
        bool enabled;
    };
    // Add and Delete are disabled and get no handler in the loop below.
    const Button buttons[] = {
        {kAddButton, "Add", 23, false}, {kDeleteButton, "Delete", 80, false}, {kEditButton, "Edit", 137, true},
        {1, "OK", 194, true},           {2, "Cancel", 251, true},
    };
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setObjectName(QString::number(b.id));
        button->setEnabled(b.enabled);
        // Otherwise a focused button would become the default and Enter would press it in place of
        // OK.
        button->setAutoDefault(false);
        du.Place(button, b.x, 91, 50, 14);
        if (b.id == kEditButton)
            connect(button, &QPushButton::clicked, this, &CLaneSetupDialog::OnEdit);
        else if (b.id == 1) {
            button->setDefault(true);
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
        } else if (b.id == 2)
            connect(button, &QPushButton::clicked, this, &QDialog::reject);
    }
    auto* note = new QLabel("Add and Delete Functionality Now Handled Via OLMS Website.", this);
    du.Place(note, 60, 112, 204, 13, true);

    FillList();
}

void CLaneSetupDialog::FillList()
{
    std::vector<CLaneRow> rows;
    std::string notice;
    // On failure the operator sees the notice and the table keeps the rows it had, none on the
    // first call.
    if (!m_Model.BuildStoredRows(rows, notice)) {
        CDialogMessage::Notify(this, notice);
        return;
    }
    m_List->setUpdatesEnabled(false);
    // Going to zero first makes the table delete its old items and drop the selection.
    m_List->setRowCount(0);
    m_List->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        auto* id = new QTableWidgetItem(CDialogMessage::ToQt(rows[static_cast<std::size_t>(i)].laneId));
        id->setData(Qt::UserRole, i);
        id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_List->setItem(i, 0, id);
        const std::string& description = rows[static_cast<std::size_t>(i)].description;
        auto* text = new QTableWidgetItem(QString::fromStdU32String(CLanesFile::Decode(description)));
        // The file's own bytes, which the edit starts from.
        text->setData(Qt::UserRole, QByteArray(description.data(), static_cast<qsizetype>(description.size())));
        m_List->setItem(i, 1, text);
    }
    m_List->setUpdatesEnabled(true);
}

void CLaneSetupDialog::OnEdit()
{
    // A selected row yields an item for each of its filled cells, all in one row, so the first is
    // enough to find it.
    const QList<QTableWidgetItem*> selected = m_List->selectedItems();
    if (selected.isEmpty()) {
        CDialogMessage::Notify(this, kSelectLaneText);
        return;
    }
    const int row = selected.front()->row();
    const std::string laneId = CDialogMessage::FromQt(m_List->item(row, 0)->text());
    const QTableWidgetItem* descriptionItem = m_List->item(row, 1);
    // Takes the stored bytes, not the displayed text, because SetTexts expects them undecoded. A
    // missing item gives an empty description.
    const QByteArray bytes = descriptionItem != nullptr ? descriptionItem->data(Qt::UserRole).toByteArray() : QByteArray();
    const std::string description(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    CLaneEditDialog edit(nullptr);
    edit.SetTexts(laneId, description);
    // A cancelled edit leaves the model and the table untouched.
    if (edit.exec() != QDialog::Accepted)
        return;
    if (!m_Model.SaveDescription(laneId, edit.Description()))
        CDialogMessage::Notify(this, kLaneNotSavedText);
    // Done after a failed save too, so the table shows what the model returns and not the rejected
    // text. The selection is gone afterwards, so another edit needs a new one.
    FillList();
}
