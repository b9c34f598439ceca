/*
 * Checks how the settings form becomes a BMP file, in its parts and as a whole: flattening a
 * dialog's controls, writing the bitmap, and handing out its path, also to a thread other than the
 * one that turns the loop. Success and failure both come back as one string, either the path or
 * ERROR, a separator and a message. The fixture points the data folder at a temporary one, so the
 * pictures land there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "platform/MessageLoop.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "shell/ui/SettingsFormSnapshot.h"
#include "tests/support/CScopedEnvironment.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/FileBytes.h"

namespace {

// Separates the word ERROR from the message in a failed reply. It is a string of its own because a
// hex escape takes in all hex digits after it: written directly before "Cannot", it would swallow
// the C and the a.
const std::string kRs = "\x1e";

// Distinct colours of a picture, up to a few.
int Colours(const QImage& image)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < 8; y += 3)
        for (int x = 0; x < image.width() && seen.size() < 8; x += 3)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

class SettingsFormSnapshot : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Setup.Ready());
        ASSERT_FALSE(m_Data.Path().empty());
    }

    CTestOlmsSetup m_Setup;
    CTempFolder m_Data{"kvt-snapshot"};
    // Initialised from m_Data's path, so it has to be declared after it; members are destroyed in
    // reverse order, so it also goes before the folder does.
    CScopedEnvironment m_Environment{"XDG_DATA_HOME", m_Data.Path().c_str()};
};

TEST_F(SettingsFormSnapshot, PicturesTheHiddenFormIntoAPrivateBmp)
{
    const std::string first = MakeSettingsFormSnapshot();
    const std::string second = MakeSettingsFormSnapshot();
    ASSERT_EQ(first.rfind(m_Data.Path() + "/common-documents/", 0), 0u) << first;
    EXPECT_NE(first, second);
    // The file name is 36 characters long, followed by the four of .tmp.
    EXPECT_EQ(first.size(), (m_Data.Path() + "/common-documents/").size() + 36 + 4);
    EXPECT_EQ(first.substr(first.size() - 4), ".tmp");

    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((m_Data.Path() + "/common-documents").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const CSetupParametersDialog dialog;
    const QImage picture(QString::fromStdString(first), "BMP");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), dialog.size());
    EXPECT_GE(Colours(picture), 3);
    const std::string bytes = ReadFileBytes(first);
    // A BMP of this kind starts with 14 bytes of file header and 40 of picture header; at four
    // bytes a pixel the rows need no padding.
    EXPECT_EQ(bytes.size(), 54u + 4u * static_cast<unsigned>(dialog.width() * dialog.height()));
}

TEST_F(SettingsFormSnapshot, NoDocumentsFolderIsAnError)
{
    // A data folder that is a file: no private folder can be made under it.
    WriteFileBytes(m_Data.Path() + "/file", "");
    const std::string file = m_Data.Path() + "/file";
    CScopedEnvironment unusable("XDG_DATA_HOME", file.c_str());
    EXPECT_EQ(MakeSettingsFormSnapshot(), "ERROR" + kRs + "Cannot determine common documents folder for BMP file.");
}

TEST_F(SettingsFormSnapshot, FlatteningLeavesAPrintableForm)
{
    QDialog dialog;
    auto* left = new QLineEdit("left text", &dialog);
    left->setGeometry(10, 10, 120, 24);
    left->setEnabled(false);
    auto* right = new QLineEdit("42", &dialog);
    right->setGeometry(10, 40, 60, 24);
    right->setAlignment(Qt::AlignRight);
    auto* check = new QCheckBox("box", &dialog);
    check->setEnabled(false);
    auto* push = new QPushButton("Push", &dialog);
    auto* spin = new QSpinBox(&dialog);
    auto* label = new QLabel("static", &dialog);
    label->setEnabled(false);
    // A grandchild is not visited.
    auto* inner = new QPushButton("inner", label);

    ASSERT_FALSE(FlattenDialogForSnapshot(nullptr));
    ASSERT_TRUE(FlattenDialogForSnapshot(&dialog));
    // The dialog is never shown, so isVisible() would be false for its children in any case;
    // isHidden() tells apart those that were hidden on purpose.
    EXPECT_TRUE(left->isHidden());
    EXPECT_TRUE(right->isHidden());
    // The check box and the label stay in the picture, and a disabled control would be drawn
    // greyed, so both have to come out enabled.
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(push->isHidden());
    EXPECT_TRUE(spin->isHidden());
    EXPECT_TRUE(label->isEnabled());
    EXPECT_FALSE(inner->isHidden());

    std::vector<QLabel*> texts;
    for (auto* child : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (child != label)
            texts.push_back(child);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text(), "left text");
    // The text sits three pixels inside the old field on each side: 10 + 3 = 13, 120 - 6 = 114, 24
    // - 6 = 18.
    EXPECT_EQ(texts[0]->geometry(), QRect(13, 13, 114, 18));
    EXPECT_TRUE(texts[0]->alignment() & Qt::AlignLeft);
    EXPECT_EQ(texts[1]->text(), "42");
    EXPECT_TRUE(texts[1]->alignment() & Qt::AlignRight);
    // QLabel derives from QFrame, so this search finds the labels as well; the cast below leaves
    // just the plain frame that stands where the left field was.
    const auto frames = dialog.findChildren<QFrame*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [&](QFrame* f) { return f->geometry() == QRect(10, 10, 120, 24) && !qobject_cast<QLabel*>(f); }),
              1);
}

TEST_F(SettingsFormSnapshot, BitmapKeepsThePicturesDepth)
{
    const std::string folder = m_Data.Path();
    // 301 pixels of three bytes make 903, and BMP rows are padded to a multiple of four, hence the
    // 904 below; a width of 300 would need no padding.
    QImage wide(301, 5, QImage::Format_RGB888);
    wide.fill(QColor(10, 20, 30));
    ASSERT_TRUE(WriteBitmapFile(folder + "/wide.tmp", wide));
    const std::string bytes = ReadFileBytes(folder + "/wide.tmp");
    ASSERT_EQ(bytes.size(), 54u + 904u * 5u);
    // Blue, green, red.
    EXPECT_EQ(bytes.substr(54, 3), std::string("\x1e\x14\x0a"));
    const QImage back(QString::fromStdString(folder + "/wide.tmp"), "BMP");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.pixel(300, 4), QColor(10, 20, 30).rgb());

    QImage shown(300, 200, QImage::Format_RGB32);
    shown.fill(Qt::white);
    shown.setPixel(0, 0, qRgb(255, 0, 0));
    ASSERT_TRUE(WriteBitmapFile(folder + "/shown.tmp", shown));
    const QImage again(QString::fromStdString(folder + "/shown.tmp"), "BMP");
    EXPECT_EQ(ReadFileBytes(folder + "/shown.tmp").size(), 54u + 300u * 200u * 4u);
    // Rows are stored bottom-up: the top-left pixel comes back where it was.
    EXPECT_EQ(again.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(again.pixel(1, 199), qRgb(255, 255, 255));

    EXPECT_FALSE(WriteBitmapFile(folder + "/missing/x.tmp", shown));
}

TEST_F(SettingsFormSnapshot, RequestFromAnotherThreadIsMadeOnTheWindowThreadAndBounded)
{
    platform::HeadlessMessageLoop loop;
    std::string reply;
    platform::Event answered(true, false);
    std::thread pipe([&] {
        reply = RequestSettingsFormSnapshot(loop, 10000);
        answered.Set();
    });
    platform::Event* handles[] = {&answered};
    // Turning the loop has to come before the join: the request is served by this thread, and
    // joining first would leave it unserved until its ten seconds had run out.
    EXPECT_EQ(loop.PumpUntil(handles, 1, 10000), 0);
    pipe.join();
    EXPECT_EQ(reply.rfind(m_Data.Path(), 0), 0u) << reply;
    EXPECT_TRUE(std::filesystem::exists(reply));

    // Nobody serves the window thread: the request gives up in time.
    platform::HeadlessMessageLoop idle;
    EXPECT_EQ(RequestSettingsFormSnapshot(idle, 300), "ERROR" + kRs + "Failed to create dialog window.");
    // A loop that quits ends the wait at once.
    idle.Quit(0);
    EXPECT_EQ(RequestSettingsFormSnapshot(idle, 60000), "ERROR" + kRs + "Failed to create dialog window.");
}

} // namespace
