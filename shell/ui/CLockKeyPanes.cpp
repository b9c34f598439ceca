/*
 * Looks up the three lock indicators on the X server once, by name, then polls their state on a
 * timer and writes it into labels on the status bar. AddTo builds the reader and hands it to the
 * panes as a callback, so the panes themselves make no X calls. The arrays of names, texts,
 * indexes and labels share one order, caps, num, scroll, and must be changed together.
 */
#include "shell/ui/CLockKeyPanes.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros (None, Bool, Status ...) come last, after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The indicator names the X server keeps, and the framework's pane texts.
constexpr const char* kIndicatorNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
constexpr const char* kPaneTexts[] = {"CAP", "NUM", "SCRL"};
constexpr const char* kPaneNames[] = {"CapsLockPane", "NumLockPane", "ScrollLockPane"};

} // namespace

CLockKeyReader::CLockKeyReader(_XDisplay* display) : m_Display(display)
{
    for (std::size_t i = 0; i < m_Index.size(); ++i) {
        // Only an atom that exists can name an indicator.
        const Atom name = XInternAtom(m_Display, kIndicatorNames[i], True);
        int index = -1;
        // The upper bound keeps the shift in Read inside the 32-bit mask. An indicator that fails
        // here keeps -1 and reads as off.
        if (name != None && XkbGetNamedIndicator(m_Display, name, &index, nullptr, nullptr, nullptr) && index >= 0 &&
            index < XkbNumIndicators)
            m_Index[i] = index;
    }
}

std::unique_ptr<CLockKeyReader> CLockKeyReader::ForApplication()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->display() == nullptr)
        return nullptr;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // The other XKB calls need the extension set up on this display, so the reader is built only
    // after this succeeds.
    if (!XkbQueryExtension(x11->display(), &opcode, &event, &error, &major, &minor))
        return nullptr;
    return std::make_unique<CLockKeyReader>(x11->display());
}

bool CLockKeyReader::Read(CLockKeyStates& states) const
{
    unsigned int mask = 0;
    if (XkbGetIndicatorState(m_Display, XkbUseCoreKbd, &mask) != Success)
        return false;
    // With index 1, a mask of 2 gives on and a mask of 1 gives off. The sign is tested first,
    // since a shift by -1 is undefined.
    const auto on = [mask](int index) { return index >= 0 && (mask & (1u << index)) != 0; };
    states.caps = on(m_Index[0]);
    states.num = on(m_Index[1]);
    states.scroll = on(m_Index[2]);
    return true;
}

CLockKeyPanes* CLockKeyPanes::AddTo(QStatusBar* bar)
{
    // Shared because std::function needs a copyable callable; the lambda's copy keeps the reader
    // alive as long as the panes hold it.
    std::shared_ptr<CLockKeyReader> reader = CLockKeyReader::ForApplication();
    if (!reader)
        return nullptr;
    return new CLockKeyPanes(bar, [reader](CLockKeyStates& states) { return reader->Read(states); });
}

CLockKeyPanes::CLockKeyPanes(QStatusBar* bar, Reader reader) : QObject(bar), m_Reader(std::move(reader))
{
    for (std::size_t i = 0; i < m_Panes.size(); ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(kPaneNames[i]);
        pane->setAlignment(Qt::AlignCenter);
        // A sunken box each, also while it shows nothing.
        pane->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // As wide as its text, shown or not, so the bar never moves.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString(kPaneTexts[i])) +
                              2 * pane->fontMetrics().averageCharWidth());
        bar->addPermanentWidget(pane);
        m_Panes[i] = pane;
    }
    connect(&m_Timer, &QTimer::timeout, this, &CLockKeyPanes::Refresh);
    m_Timer.start(kRefreshMs);
    // Shows the present state at once instead of after the first interval.
    Refresh();
}

void CLockKeyPanes::Refresh()
{
    CLockKeyStates states = m_Shown;
    // A failed read leaves the panes at their last known state.
    if (!m_Reader(states))
        return;
    const bool on[] = {states.caps, states.num, states.scroll};
    for (std::size_t i = 0; i < m_Panes.size(); ++i) {
        const QString text = on[i] ? kPaneTexts[i] : "";
        if (m_Panes[i]->text() != text)
            m_Panes[i]->setText(text);
    }
    m_Shown = states;
}
