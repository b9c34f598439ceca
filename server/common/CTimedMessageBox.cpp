/*
 * Runs a small box that shows progress and can turn into a notice or question that answers itself
 * when time runs out. Create gets a window from the installed port, SetText fills it, and Run
 * switches the buttons on, waits, and restores the progress form. While Run waits,
 * OnButtonReleased or SetUnattended stores the answer and sets m_Released, which ends the wait.
 * The waiting boxes stand in a static list without a lock, so Run and SetUnattended must stay on
 * one thread.
 */
#include "server/common/CTimedMessageBox.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "server/common/PumpingWait.h"
#include "server/log/CTrafficLog.h"

namespace {

// A run without a window system: no box can be created, so every notice and
// question takes its default at once instead of waiting for a click nobody can give.
class CNoWindowPort : public CTimedMessageBoxPort {
public:
    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox&) override { return nullptr; }
    CBoxOwnerWindow* MainWindow() override { return nullptr; }
};

CTimedMessageBoxPort* g_Port = nullptr;
std::atomic<QuietNoticeEcho> g_QuietNoticeEcho{nullptr};

constexpr std::size_t kCentredTextMax = 40;
constexpr std::size_t kSavedLineMax = 256;

std::string DefaultAnswerName(int type)
{
    switch (type) {
    case kIdOk: return "\"OK\"";
    case kIdYes: return "\"Yes\"";
    case kIdNo: return "\"No\"";
    default: return "UNKNOWN";
    }
}

// Fills the caller's "%d" without handing its text to printf, so a stray conversion
// in a format can never read arguments that are not there.
std::string FillSeconds(const char* format, int seconds)
{
    std::string out;
    bool filled = false;
    for (const char* p = format; *p != '\0'; ++p) {
        // "%%" gives one '%', and only the first "%d" is filled: "%d of %d" with 5 gives "5 of
        // %d".
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 'd' && !filled) {
            out += std::to_string(seconds);
            filled = true;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

std::atomic<int> CTimedMessageBox::s_SecondLength{1000};
bool CTimedMessageBox::s_Unattended = false;
std::vector<CTimedMessageBox*> CTimedMessageBox::s_Waiting;

void SetTimedMessageBoxPort(CTimedMessageBoxPort* port)
{
    g_Port = port;
}

CTimedMessageBoxPort& GetTimedMessageBoxPort()
{
    static CNoWindowPort none;
    return g_Port != nullptr ? *g_Port : none;
}

std::string CountdownText(const char* countdownFormat, int seconds, int type)
{
    if (countdownFormat != nullptr)
        return FillSeconds(countdownFormat, seconds);
    return FormatText("%d seconds until %s is automatically selected", seconds, DefaultAnswerName(type).c_str());
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the pass that writes the text needs its own copy, taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (needed > 0) {
        std::vector<char> buf(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
        out.assign(buf.data(), static_cast<std::size_t>(needed));
    }
    va_end(again);
    return out;
}

CTimedMessageBox::CTimedMessageBox(CBoxOwnerWindow* parent)
    : m_Parent(parent)
{
}

CTimedMessageBox::~CTimedMessageBox()
{
    if (m_Window && m_Window->Exists())
        CTimedMessageBox::DestroyWindow();
}

void CTimedMessageBox::SetSecondLength(int ms)
{
    // Zero or a negative length falls back to 1000, as a zero second would end every countdown at
    // once.
    s_SecondLength = ms > 0 ? ms : 1000;
}

void CTimedMessageBox::SetUnattended(bool unattended)
{
    s_Unattended = unattended;
    if (!unattended)
        return;
    for (CTimedMessageBox* box : s_Waiting) {
        // A box that already has its click keeps that answer. The others get their own type as the
        // click, so Run returns the default through its normal path.
        if (box->m_Released.IsSet())
            continue;
        box->m_Clicked = box->m_Type;
        if (box->m_Waiting != nullptr)
            *box->m_Waiting = false;
        box->m_Released.Set();
    }
}

bool CTimedMessageBox::Create(CBoxOwnerWindow* parent)
{
    CTimedMessageBoxPort& port = GetTimedMessageBoxPort();
    m_Owner = parent != nullptr ? parent : port.MainWindow();
    // Only an owner that is enabled now is disabled and remembered. One already disabled, say by
    // an outer box, must not be enabled when this box ends.
    if (m_Owner != nullptr && m_Owner->IsEnabled()) {
        m_Owner->Enable(false);
        m_OwnerDisabled = true;
    }
    m_Window = port.NewWindow(*this);
    if (!m_Window || !m_Window->Create()) {
        m_Window.reset();
        // Without this the owner would stay disabled although no box stands.
        ReenableOwner();
        return false;
    }
    return true;
}

void CTimedMessageBox::SetText(const std::string& text)
{
    if (!m_Window)
        return;
    m_Window->SetCentred(kBoxMessageControl, text.size() <= kCentredTextMax);
    m_Window->SetControlText(kBoxMessageControl, text);
}

void CTimedMessageBox::ReenableOwner()
{
    if (m_OwnerDisabled && m_Owner != nullptr)
        m_Owner->Enable(true);
    m_OwnerDisabled = false;
}

// May be called while Run still waits; the reset m_Window is what tells Run to leave the window
// alone and return the default.
void CTimedMessageBox::DestroyWindow()
{
    ReenableOwner();
    if (m_Window) {
        m_Window->Destroy();
        m_Window.reset();
    }
}

void CTimedMessageBox::OnWindowPosChanging(bool& show)
{
    if (m_ShowingOnPurpose)
        return;
    CBoxOwnerWindow* main = GetTimedMessageBoxPort().MainWindow();
    if (main != nullptr && !main->IsVisible())
        show = false;
}

void CTimedMessageBox::OnButtonReleased(int id)
{
    // Only the first release of a run counts.
    if (!m_Running || m_Released.IsSet())
        return;
    if (id == kBoxYesButton)
        m_Clicked = kIdYes;
    else if (id == kBoxNoButton)
        m_Clicked = m_OkType ? kIdOk : kIdNo;
    else
        return;
    // The answer and the flag are settled before the event is set, because Run reads m_Clicked as
    // soon as its wait ends.
    if (m_Waiting != nullptr)
        *m_Waiting = false;
    m_Released.Set();
}

int CTimedMessageBox::Run(int timeoutMs, int type, const char* countdownFormat, bool* waiting)
{
    // Cleared first, so that the early returns below leave it false.
    if (waiting != nullptr)
        *waiting = false;
    if (timeoutMs < 0)
        timeoutMs = 0;
    // Without a window nobody could ever answer, nor when nobody is there.
    if (!m_Window || !m_Window->Exists() || s_Unattended)
        return type;
    // A box that waits for a click is shown even while the main window is hidden.
    if (!m_Window->IsVisible() && timeoutMs == 0) {
        m_ShowingOnPurpose = true;
        m_Window->Show();
        m_ShowingOnPurpose = false;
    }

    m_OkType = type == kIdOk;
    // OK and No share one button, so both types make kBoxNoButton the default; m_OkType later
    // tells which of the two a release means.
    const int defaultButton = (type == kIdOk || type == kIdNo) ? kBoxNoButton : kBoxYesButton;
    const int seconds = timeoutMs / 1000;
    // A countdown needs at least two whole seconds: 3500 counts 3 seconds and drops the half,
    // while 1500 makes one wait of a second and a half with no countdown line.
    const bool countdown = seconds > 1;
    // Read before the countdown overwrites the line, so that the end of Run can put it back.
    const std::string saved = m_Window->GetControlText(kBoxLineControl).substr(0, kSavedLineMax);

    m_Window->SetDefaultButton(defaultButton);
    if (m_OkType) {
        m_Window->SetControlText(kBoxNoButton, "OK");
    } else {
        // A box that was a notice before must not offer "OK" for No.
        m_Window->SetControlText(kBoxNoButton, "No");
        m_Window->ShowControl(kBoxYesButton, true);
    }
    m_Window->ShowControl(kBoxNoButton, true);
    if (countdown)
        m_Window->SetControlText(kBoxLineControl, CountdownText(countdownFormat, seconds, type));
    else
        m_Window->ShowControl(kBoxLineControl, false);

    if (waiting != nullptr)
        *waiting = true;
    m_Waiting = waiting;
    m_Clicked = 0;
    m_Type = type;
    // A release left over from an earlier Run of this box would otherwise end the new wait at
    // once.
    m_Released.Reset();
    m_Running = true;
    s_Waiting.push_back(this);

    const uint64_t second = static_cast<uint64_t>(s_SecondLength.load());
    const uint64_t start = platform::TickCount();
    int ticks = 0;
    int answer = type;
    platform::Event* released[] = {&m_Released};
    for (;;) {
        int wait = platform::kInfinite;
        if (timeoutMs != 0) {
            // Each due time is counted from start, not from the last tick, so late wake-ups do not
            // add up: with 1000 ms seconds, a first tick handled at 1030 is followed by a wait of
            // 970.
            const uint64_t due = start + (countdown ? static_cast<uint64_t>(ticks + 1) * second
                                                    : static_cast<uint64_t>(timeoutMs) * second / 1000);
            const uint64_t now = platform::TickCount();
            wait = due > now ? static_cast<int>(due - now) : 0;
        }
        const int rc = PumpingWaitFor(1, released, wait);
        // A handler run meanwhile may have destroyed the box.
        if (!m_Window)
            break;
        if (rc == 0) {
            answer = m_Clicked;
            break;
        }
        // With 5000 the line starts at 5, the first four time-outs rewrite it as 4, 3, 2 and 1,
        // and the fifth falls through to the default answer.
        if (rc == platform::kWaitTimeout && countdown && ++ticks < seconds) {
            m_Window->SetControlText(kBoxLineControl, CountdownText(countdownFormat, seconds - ticks, type));
            continue;
        }
        // The time-out, the quit or a failed wait: the default answer.
        break;
    }
    // From here a late release is ignored, and the pointer to the caller's flag is dropped because
    // the flag may not outlive this call.
    m_Running = false;
    m_Waiting = nullptr;
    s_Waiting.erase(std::find(s_Waiting.begin(), s_Waiting.end(), this));

    // Back to the progress form.
    if (m_Window) {
        m_Window->ShowControl(kBoxYesButton, false);
        m_Window->ShowControl(kBoxNoButton, false);
        if (countdown)
            m_Window->SetControlText(kBoxLineControl, saved);
        else
            m_Window->ShowControl(kBoxLineControl, true);
    }
    return answer;
}

bool CreateTimedMessageBox(CTimedMessageBox& box)
{
    if (!box.Create(nullptr))
        return false;
    // Notices before the main window exists stand alone.
    if (GetTimedMessageBoxPort().MainWindow() == nullptr)
        box.Window()->AddCaption(kApplicationTitle);
    return true;
}

void SetQuietNoticeEcho(QuietNoticeEcho echo)
{
    g_QuietNoticeEcho = echo;
}

void ShowTimedNotice(const std::string& text, bool log, bool quiet, int timeoutMs)
{
    if (log)
        GetTrafficLog().Log("%s", text.c_str());
    if (quiet) {
        // Loaded once into a local, so that a change from another thread cannot turn it null
        // between the test and the call.
        if (QuietNoticeEcho echo = g_QuietNoticeEcho.load())
            echo(text);
        return;
    }
    CTimedMessageBox box;
    // The result needs no check: without a window SetText does nothing and Run returns at once.
    CreateTimedMessageBox(box);
    box.SetText(text);
    box.Run(timeoutMs, kIdOk, nullptr, nullptr);
}

int AskTimed(const std::string& text, bool quiet, int type, int timeoutMs)
{
    if (quiet)
        return type;
    CTimedMessageBox box;
    CreateTimedMessageBox(box);
    box.SetText(text);
    return box.Run(timeoutMs, type, nullptr, nullptr);
}
