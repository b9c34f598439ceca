#pragma once
// A box window with nothing to draw: it keeps the controls' state, so tests can read
// what the operator would see and release its buttons.

#include <map>
#include <string>

#include "server/common/CTimedMessageBoxWindow.h"

class CHeadlessMessageBoxWindow : public CTimedMessageBoxWindow {
public:
    explicit CHeadlessMessageBoxWindow(CTimedMessageBox& box);

    bool Create() override;
    void Destroy() override;
    bool Exists() const override { return m_Exists; }
    void AddCaption(const std::string& title) override;
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) const override;
    void ShowControl(int id, bool show) override;
    bool IsControlShown(int id) const override;
    void SetCentred(int id, bool centred) override;
    void SetDefaultButton(int id) override;
    bool IsVisible() const override { return m_Visible; }
    void Show() override;

    // What the operator would do: release the left button on a shown button.
    void Release(int id);

    const std::string& Caption() const { return m_Caption; }
    bool IsCentred(int id) const;
    int DefaultButton() const { return m_DefaultButton; }

protected:
    CTimedMessageBox& m_Box;

private:
    struct Control {
        std::string text;
        bool shown = true;
        bool centred = false;
    };

    bool m_Exists = false;
    bool m_Visible = false;
    std::string m_Caption;
    int m_DefaultButton = 0;
    std::map<int, Control> m_Controls;
};

// Headless windows, no main window.
class CHeadlessMessageBoxPort : public CTimedMessageBoxPort {
public:
    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override;
    CBoxOwnerWindow* MainWindow() override { return nullptr; }
};
