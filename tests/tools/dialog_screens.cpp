// Draws the Setup Parameters dialog, the lane dialogs, the supervisor's picture of
// the settings form with sample parameters and the progress box of Load New
// Parameters over the modal Setup dialog, each shown on the display and captured
// from the screen into <folder>/<name>.png. Run under Xvfb with openbox by
// scripts/screenshots.sh.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>

#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "platform/MessageLoop.h"
#include "server/common/CTimedMessageBox.h"
#include "shell/ui/CLaneEditDialog.h"
#include "shell/ui/CLaneSetupDialog.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CQtMessageBoxPort.h"
#include "shell/ui/CQtMessageLoop.h"
#include "shell/ui/CSetupParametersDialog.h"
#include "shell/ui/SettingsFormSnapshot.h"
#include "WindowPicture.h"
#include "support/CTempFolder.h"
#include "support/CTestOlms.h"
#include "support/CTestOlmsSetup.h"
#include "support/FileBytes.h"

namespace {

bool StoreSample()
{
    const std::map<uint32_t, std::string> values = {
        {1, "1234567"}, {2, "7654321"},  {3, "rezar.example.com"}, {4, "50020"}, {5, "Y"},
        {6, "lanepass"}, {7, "N"},       {8, "Y"},                 {9, "Y"},     {10, "8"},
        {12, "101$102$103$104"},
    };
    CParamSettings settings = g_ProtectedStore.GetParams();
    CParamMap map = settings.GetParamMap();
    for (const auto& [number, value] : values)
        if (map.Lookup(number) == nullptr || !map.Lookup(number)->SetValue(value))
            return false;
    return settings.SetParamMap(map) && g_ProtectedStore.SetParams(settings);
}

// Load New Parameters pressed in the modal Setup dialog, pictured while the download
// waits for a slow OLMS, once the screen shows its progress box in front of the
// dialog; the success notice is answered and the dialog closed.
bool PictureLoadNewParameters(const std::string& path)
{
    CQtMessageLoop loop;
    platform::MessageLoop::SetCurrent(&loop);
    CQtMessageBoxPort boxes;
    SetTimedMessageBoxPort(&boxes);
    CTestOlms olms;
    olms.SetReplyDelayMs(2500);
    bool pictured = false;
    if (olms.Start()) {
        CTestOlmsSetup::PointAt("localhost", "localhost", olms.Port());
        CSetupParametersDialog dialog;
        // Where the window manager puts a dialog of its own: in the middle of the screen.
        dialog.move(QApplication::primaryScreen()->availableGeometry().center() - dialog.rect().center());
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
        answer.start();
        QTimer::singleShot(800, [&] {
            QTimer::singleShot(1200, [&] {
                QWidget* box = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "TimedMessageBox" && w->isVisible())
                        box = w;
                // The picture is only worth taking with the box in front of the dialog.
                if (box == nullptr || !dialog.frameGeometry().contains(box->geometry()) || !ScreenShows(box)) {
                    std::fprintf(stderr, "dialog_screens: the progress box does not stand in front of the Setup dialog\n");
                    return;
                }
                pictured = SaveWindowPicture(&dialog, path);
            });
            dialog.findChild<QPushButton*>(QString::number(CSetupParametersDialog::kLoadParametersButton))->click();
            dialog.accept();
        });
        dialog.exec();
    }
    SetTimedMessageBoxPort(nullptr);
    platform::MessageLoop::SetCurrent(nullptr);
    return pictured;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CMainFrame::UseApplicationIcon();
    if (argc < 2) {
        std::fprintf(stderr, "usage: dialog_screens <folder>\n");
        return 2;
    }
    const std::string out = std::filesystem::absolute(argv[1]).string();
    std::filesystem::create_directories(out);
    CTempFolder work("kvt-screens");
    const std::string data = work.Path() + "/data";
    std::filesystem::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::filesystem::current_path(work.Path());
    // The download's log lines stay in the picture run's own folder.
    std::filesystem::create_directory("QUORVEL_LOGS");
    CTestOlmsSetup setup;
    if (!setup.Ready() || !StoreSample()) {
        std::fprintf(stderr, "sample parameters could not be set up\n");
        return 1;
    }
    WriteFileBytes("LanesInfo.dat", "101\x1c" "Front counter\r\n102\x1c" "Drive-through window\r\n");

    bool ok = true;
    {
        CSetupParametersDialog dialog;
        dialog.move(20, 20);
        ok = CaptureWindow(&dialog, out + "/setup-parameters.png") && ok;
    }
    {
        CLaneSetupDialog dialog;
        dialog.List()->selectRow(1);
        dialog.move(20, 20);
        ok = CaptureWindow(&dialog, out + "/lane-setup.png") && ok;
    }
    {
        CLaneEditDialog dialog;
        dialog.SetTexts("102", "Drive-through window");
        dialog.move(20, 20);
        ok = CaptureWindow(&dialog, out + "/lane-edit.png") && ok;
    }
    const std::string picture = MakeSettingsFormSnapshot();
    const QImage form(QString::fromStdString(picture), "BMP");
    ok = !form.isNull() && form.save(QString::fromStdString(out + "/settings-form-picture.png"), "PNG") && ok;
    ok = PictureLoadNewParameters(out + "/load-parameters.png") && ok;
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
