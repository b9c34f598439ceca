#pragma once
// The boxes the dialogs show: an OK notice and a Yes/No question, titled with the
// application's name. Texts are the program's 8-bit texts with CR LF line ends.

#include <string>

#include <QString>

class QWidget;

class CDialogMessage {
public:
    static void Notify(QWidget* parent, const std::string& text);
    // true for Yes.
    static bool AskYesNo(QWidget* parent, const std::string& text);

    static QString ToQt(const std::string& text);
    static std::string FromQt(const QString& text);
};
