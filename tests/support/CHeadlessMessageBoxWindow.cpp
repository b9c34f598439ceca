/*
 * Stands in for a message box window by keeping its state in memory. Create sets up the controls
 * and then asks the owning box whether the window may appear; Show asks again while it is hidden.
 * Release passes a click to the box if the window and the button are both shown. The port hands
 * out one such window per request.
 */
#include "tests/support/CHeadlessMessageBoxWindow.h"

#include "server/common/CTimedMessageBox.h"

CHeadlessMessageBoxWindow::CHeadlessMessageBoxWindow(CTimedMessageBox& box)
    : m_Box(box)
{
}

bool CHeadlessMessageBoxWindow::Create()
{
    // A repeated Create starts afresh, so no text, caption or default button of an earlier box is
    // left over.
    m_Controls.clear();
    m_Controls[kBoxMessageControl] = Control{"", true, true};
    m_Controls[kBoxLineControl] = Control{kBoxPleaseWait, true, true};
    m_Controls[kBoxYesButton] = Control{"Yes", false, false};
    m_Controls[kBoxNoButton] = Control{"No", false, false};
    m_Caption.clear();
    m_DefaultButton = 0;
    // Set before the box is asked, so a box that looks at the window from its callback finds it
    // existing but still hidden.
    m_Exists = true;
    m_Visible = false;
    // The dialog is made visible; the box may hold the show back.
    bool show = true;
    m_Box.OnWindowPosChanging(show);
    m_Visible = show;
    return true;
}

void CHeadlessMessageBoxWindow::Destroy()
{
    // The controls and the caption stay readable after the window is gone, until the next Create.
    m_Exists = false;
    m_Visible = false;
}

void CHeadlessMessageBoxWindow::AddCaption(const std::string& title)
{
    m_Caption = title;
}

void CHeadlessMessageBoxWindow::SetControlText(int id, const std::string& text)
{
    // An id that Create did not set up gets a new control here, shown by default.
    m_Controls[id].text = text;
}

std::string CHeadlessMessageBoxWindow::GetControlText(int id) const
{
    auto it = m_Controls.find(id);
    return it == m_Controls.end() ? std::string() : it->second.text;
}

void CHeadlessMessageBoxWindow::ShowControl(int id, bool show)
{
    m_Controls[id].shown = show;
}

bool CHeadlessMessageBoxWindow::IsControlShown(int id) const
{
    auto it = m_Controls.find(id);
    return it != m_Controls.end() && it->second.shown;
}

void CHeadlessMessageBoxWindow::SetCentred(int id, bool centred)
{
    m_Controls[id].centred = centred;
}

bool CHeadlessMessageBoxWindow::IsCentred(int id) const
{
    auto it = m_Controls.find(id);
    return it != m_Controls.end() && it->second.centred;
}

void CHeadlessMessageBoxWindow::SetDefaultButton(int id)
{
    m_DefaultButton = id;
}

void CHeadlessMessageBoxWindow::Show()
{
    // A visible window is not announced to the box a second time.
    if (!m_Exists || m_Visible)
        return;
    bool show = true;
    m_Box.OnWindowPosChanging(show);
    m_Visible = show;
}

void CHeadlessMessageBoxWindow::Release(int id)
{
    // A hidden button or a hidden window cannot be clicked.
    if (m_Exists && m_Visible && IsControlShown(id))
        m_Box.OnButtonReleased(id);
}

std::unique_ptr<CTimedMessageBoxWindow> CHeadlessMessageBoxPort::NewWindow(CTimedMessageBox& box)
{
    return std::make_unique<CHeadlessMessageBoxWindow>(box);
}
