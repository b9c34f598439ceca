/*
 * Drives the lane list dialog and the lane edit dialog as an operator would, with real clicks on
 * their buttons. The lane ids come from the protected store, joined with '$', while the
 * descriptions come from a file of lines holding an id, \x1c and a text in the Western Windows
 * code page. The tests store the ids, write the file, open a dialog, and then compare the rows on
 * screen and the exact bytes left in the file. Modal windows block the click that opens them, so
 * their answers are queued beforehand with ModalAnswerer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/ui/CLaneEditDialog.h"
#include "shell/ui/CLaneSetupDialog.h"
#include "tests/shell/ui/DialogControls.h"
#include "tests/shell/ui/ModalAnswerer.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/FileBytes.h"

namespace {

// What the operator is shown, letter for letter.
const std::string kLaneIdsMalformed = "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
const std::string kDescriptionTooLong = "Description is too long (50 chars max).";
const std::string kDescriptionCharacters =
    "Description may not hold line breaks, control characters or letters outside Western European.";
const std::string kLaneIdLength = "OLMS Lane IDs must be 1-8 digits.";

// Has to run before the list dialog is built, since the tests expect its rows to be there right
// after construction.
void StoreLaneIds(const std::string& laneIds)
{
    StoreValues({{kParamLaneIds, laneIds}});
}

// Reads id and description of each row in display order. Both cells of a row need an item, because
// a missing one would be a null pointer here.
std::vector<std::pair<std::string, std::string>> Rows(QTableWidget* list)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < list->rowCount(); ++i)
        rows.emplace_back(list->item(i, 0)->text().toStdString(), list->item(i, 1)->text().toStdString());
    return rows;
}

// Gives each test its own temporary folder, so the lanes file does not exist until a test writes
// it. A failed check in SetUp keeps the test body from running.
class LaneDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Setup.Ready());
        ASSERT_FALSE(m_Folder.Path().empty());
    }
    std::string LanesPath() const { return m_Folder.Path() + "/LanesInfo.dat"; }

    CTestOlmsSetup m_Setup;
    CTempFolder m_Folder{"kvt-lanes-ui"};
};

TEST_F(LaneDialogs, EditDialogRefusesAndStaysOpen)
{
    const QString fifty(50, 'x');
    struct Case {
        const char* what;
        QString laneId;
        QString description;
        std::string refused;   // empty: accepted
        std::string stored;    // the file's bytes of an accepted one
    };
    // 50 characters are accepted and 51 refused, and lane ids fail at 0 and at 9 digits. Accepted
    // texts are compared as code page bytes: the euro sign is the single byte 80, the long dash
    // 97. U+0100 has no byte in that page, so it is refused and not replaced.
    const std::vector<Case> cases = {
        {"50 characters", "102", fifty, "", fifty.toStdString()},
        {"Western letters", "102", QString::fromUtf8("Caf\u00e9 Nord"), "", "Caf\xe9 Nord"},
        {"the code page's own letters", "102", QString::fromUtf8("\u20ac lane \u2014 \u0152uvre"), "",
         "\x80 lane \x97 \x8cuvre"},
        {"51 characters", "102", fifty + "x", kDescriptionTooLong, ""},
        {"a line break", "102", "Front\r\nDoor", kDescriptionCharacters, ""},
        {"a tab", "102", "Front\tDoor", kDescriptionCharacters, ""},
        {"outside the code page", "102", QString::fromUtf8("\u0100 lane"), kDescriptionCharacters, ""},
        {"no lane id", "", "Front", kLaneIdLength, ""},
        {"nine-digit lane id", "123456789", "Front", kLaneIdLength, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLaneEditDialog dialog;
        dialog.SetTexts(c.laneId.toStdString(), "old");
        // Controls are found by their numeric id, which is their object name. The text "old" is
        // replaced in the control itself, as typing would do.
        dialog.findChild<QLineEdit*>(QString::number(CLaneEditDialog::kDescriptionControl))->setText(c.description);
        dialog.show();
        ModalAnswerer operatorAnswers;
        // Queued only for a refusal. The box blocks inside the click below, so an answer set up
        // after the click would come too late.
        if (!c.refused.empty())
            operatorAnswers.ThenBox();
        QTest::mouseClick(Button(&dialog, 1), Qt::LeftButton);
        if (c.refused.empty()) {
            // No text collected means that an accepted description raised no box at all.
            EXPECT_TRUE(operatorAnswers.Texts().empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.Description(), c.stored);
        } else {
            // Comparing the whole list also proves that only one box came, even if a text could
            // break more than one rule.
            EXPECT_EQ(operatorAnswers.Texts(), std::vector<std::string>{c.refused});
            // The dialog must stay open after the box, so that the operator can correct the entry.
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST_F(LaneDialogs, ListShowsTheStoredLanesWithTheFilesDescriptions)
{
    StoreLaneIds("101$102$103");
    // The literals are split after \x1c because the F of "Front" would otherwise be read as a hex
    // digit.
    WriteFileBytes(LanesPath(), "102\x1c" "Front\r\n900\x1c" "Old lane\r\n");
    CLaneSetupDialog dialog(nullptr, CLanesFile(LanesPath()));
    // The stored ids decide which rows exist and the file only adds texts: 101 and 103 have no
    // line and stay blank, and 900, which is not stored, gets no row.
    const std::vector<std::pair<std::string, std::string>> expected = {{"101", ""}, {"102", "Front"}, {"103", ""}};
    EXPECT_EQ(Rows(dialog.List()), expected);
    EXPECT_EQ(dialog.List()->horizontalHeaderItem(0)->text(), "OLMS Lane ID");
    EXPECT_EQ(dialog.List()->columnWidth(0), 150);
    EXPECT_EQ(dialog.List()->columnWidth(1), 200);
    // Only Edit can be used; the lanes themselves cannot be added or removed from this dialog.
    EXPECT_FALSE(Button(&dialog, CLaneSetupDialog::kAddButton)->isEnabled());
    EXPECT_FALSE(Button(&dialog, CLaneSetupDialog::kDeleteButton)->isEnabled());
    EXPECT_TRUE(Button(&dialog, CLaneSetupDialog::kEditButton)->isEnabled());
}

TEST_F(LaneDialogs, AFileAWesternWindowsWroteShowsItsLettersAndKeepsTheirBytes)
{
    StoreLaneIds("101$102");
    WriteFileBytes(LanesPath(), "101\x1c" "Caf\xe9 \x80\r\n102\x1c" "Front\r\n");
    CLaneSetupDialog dialog(nullptr, CLanesFile(LanesPath()));
    dialog.show();
    // The bytes e9 and 80 have to be decoded through the code page; read as UTF-8 they would not
    // give these letters.
    EXPECT_EQ(dialog.List()->item(0, 1)->text(), QString::fromUtf8("Caf\u00e9 \u20ac"));

    dialog.List()->selectRow(0);
    ModalAnswerer operatorAnswers;
    std::string shown;
    operatorAnswers.Then([&](QWidget* modal) {
        auto* description = modal->findChild<QLineEdit*>(QString::number(CLaneEditDialog::kDescriptionControl));
        shown = description->text().toStdString();
        // U+0178 lies outside Latin-1 but has the code page byte 9f, so saving it needs the full
        // Windows table.
        description->setText(description->text() + QString::fromUtf8(" \u0178"));
        QTest::mouseClick(Button(modal, 1), Qt::LeftButton);
    });
    // The click returns only once the edit dialog has closed, so "shown" is filled in by the next
    // line.
    QTest::mouseClick(Button(&dialog, CLaneSetupDialog::kEditButton), Qt::LeftButton);
    EXPECT_EQ(shown, "Caf\u00e9 \u20ac");
    // The old letters keep their single bytes, the new one is added as 9f, and the line of lane
    // 102 is unchanged.
    EXPECT_EQ(ReadFileBytes(LanesPath()), "101\x1c" "Caf\xe9 \x80 \x9f\r\n102\x1c" "Front\r\n");
}

TEST_F(LaneDialogs, TheTestOlmsServesTwoLanesLikeARealOne)
{
    // The sandbox's and the tests' OLMS: its lane ids as a real OLMS joins them.
    StoreLaneIds(CTestOlms::Values(CTestOlms::GoodItems())[kParamLaneIds]);
    CLaneSetupDialog dialog(nullptr, CLanesFile(LanesPath()));
    // This test writes no lanes file, so both descriptions are expected to be empty.
    const std::vector<std::pair<std::string, std::string>> expected = {{"1", ""}, {"2", ""}};
    EXPECT_EQ(Rows(dialog.List()), expected);
}

TEST_F(LaneDialogs, BadLaneIdsShowTheNoticeAndNoRows)
{
    // One id is too long in the first text, and the second has an empty id between its two
    // separators.
    for (const std::string laneIds : {"101$123456789", "101$$102"}) {
        SCOPED_TRACE(laneIds);
        StoreLaneIds(laneIds);
        ModalAnswerer operatorAnswers;
        // Queued before the dialog is built, so that the notice finds its answer however early it
        // comes.
        operatorAnswers.ThenBox();
        CLaneSetupDialog dialog(nullptr, CLanesFile(LanesPath()));
        dialog.show();
        // The notice is waited for, not expected at once: it may need the event loop to turn after
        // show.
        QTRY_VERIFY_WITH_TIMEOUT(operatorAnswers.Done(), 5000);
        EXPECT_EQ(operatorAnswers.Texts(), std::vector<std::string>{kLaneIdsMalformed});
        // One bad id empties the whole list; the well-formed 101 is not shown on its own.
        EXPECT_EQ(dialog.List()->rowCount(), 0);
    }
}

TEST_F(LaneDialogs, EditSavesTheDescriptionAtOnceAndKeepsEveryOtherLine)
{
    StoreLaneIds("101$102$103");
    WriteFileBytes(LanesPath(), "102\x1c" "Front\r\n900\x1c" "Old lane\r\n");
    CLaneSetupDialog dialog(nullptr, CLanesFile(LanesPath()));
    dialog.show();

    // Edit with nothing selected.
    ModalAnswerer operatorAnswers;
    operatorAnswers.ThenBox();
    QTest::mouseClick(Button(&dialog, CLaneSetupDialog::kEditButton), Qt::LeftButton);
    EXPECT_EQ(operatorAnswers.Texts(), std::vector<std::string>{kSelectLaneText});

    // Row 1 is lane 102, the only stored lane that has a line in the file.
    dialog.List()->selectRow(1);
    std::string shownLaneId;
    std::string shownDescription;
    operatorAnswers.Then([&](QWidget* modal) {
        // Makes sure that the edit dialog opened and not a message box. An ASSERT inside the
        // lambda leaves only the lambda, so the checks after the click still run.
        auto* edit = dynamic_cast<CLaneEditDialog*>(modal);
        ASSERT_NE(edit, nullptr);
        shownLaneId = edit->findChild<QLineEdit*>(QString::number(CLaneEditDialog::kLaneIdControl))->text().toStdString();
        auto* description = edit->findChild<QLineEdit*>(QString::number(CLaneEditDialog::kDescriptionControl));
        shownDescription = description->text().toStdString();
        description->setText("Back door");
        QTest::mouseClick(Button(edit, 1), Qt::LeftButton);
    });
    QTest::mouseClick(Button(&dialog, CLaneSetupDialog::kEditButton), Qt::LeftButton);
    EXPECT_EQ(shownLaneId, "102");
    EXPECT_EQ(shownDescription, "Front");
    // The setup dialog is still open, so the save did not wait for it to close. The line of lane
    // 900 survives although no row shows it.
    EXPECT_EQ(ReadFileBytes(LanesPath()), "102\x1c" "Back door\r\n900\x1c" "Old lane\r\n");
    const std::vector<std::pair<std::string, std::string>> expected = {{"101", ""}, {"102", "Back door"}, {"103", ""}};
    // The row on screen follows the save without the dialog being opened again.
    EXPECT_EQ(Rows(dialog.List()), expected);

    // Cancel changes nothing.
    dialog.List()->selectRow(0);
    // Lane 101 has no line yet, so a text that slipped through Cancel would show up as a new line
    // in the file. Button 2 is Cancel, as 1 is the accepting one.
    operatorAnswers.Then([](QWidget* modal) {
        modal->findChild<QLineEdit*>(QString::number(CLaneEditDialog::kDescriptionControl))->setText("Dropped");
        QTest::mouseClick(Button(modal, 2), Qt::LeftButton);
    });
    QTest::mouseClick(Button(&dialog, CLaneSetupDialog::kEditButton), Qt::LeftButton);
    EXPECT_EQ(ReadFileBytes(LanesPath()), "102\x1c" "Back door\r\n900\x1c" "Old lane\r\n");
}

} // namespace
