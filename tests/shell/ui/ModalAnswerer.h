#pragma once
// Plays the operator for the modal windows a test's step opens: each one that comes
// up is handed, in order, to the next scripted action, which reads it and closes it.
// Message boxes are recorded with their text.

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QPointer>
#include <QWidget>

class ModalAnswerer {
public:
    using Action = std::function<void(QWidget* modal)>;

    ModalAnswerer()
    {
        m_Timer.setInterval(10);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start();
    }

    // The next modal window gets this action.
    void Then(Action action) { m_Actions.push_back(std::move(action)); }
    // The next modal window is a message box: note its text, press button.
    void ThenBox(QMessageBox::StandardButton button = QMessageBox::Ok)
    {
        Then([button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box != nullptr && box->button(button) != nullptr)
                box->button(button)->click();
            else if (box != nullptr)
                box->done(button);
        });
    }

    // The texts of the message boxes seen, in order.
    const std::vector<std::string>& Texts() const { return m_Texts; }
    bool Done() const { return m_Actions.empty(); }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_Last || m_Actions.empty())
            return;
        m_Last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            m_Texts.push_back(box->text().toStdString());
        Action action = std::move(m_Actions.front());
        m_Actions.erase(m_Actions.begin());
        action(modal);
    }

    QTimer m_Timer;
    QPointer<QWidget> m_Last;
    std::vector<Action> m_Actions;
    std::vector<std::string> m_Texts;
};
