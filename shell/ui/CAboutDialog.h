#pragma once
// The about box (dialog 100): white, its texts in blue, the version text and OK.

#include <QDialog>

class CAboutDialog : public QDialog {
public:
    static constexpr const char* kVersionText = "5.00.05-0001";

    explicit CAboutDialog(QWidget* parent = nullptr);
};
