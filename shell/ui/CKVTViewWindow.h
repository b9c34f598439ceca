#pragma once
// The view's window: the "Internet Traffic" list that fills the main frame. It draws
// what the view's logic (CKVTView) publishes and forwards the frame's requests to it.

#include <string>

#include <QElapsedTimer>
#include <QTreeWidget>

#include "shell/CKVTView.h"

class CMainFrame;

class CKVTViewWindow : public QTreeWidget, public CKVTViewPort {
public:
    CKVTViewWindow(CMainFrame& frame, platform::MessageLoop& loop);
    ~CKVTViewWindow() override;

    CKVTView& Logic() { return m_Logic; }

    void SetMainCaption(const std::string& caption) override;
    void RowsChanged() override;
    void SetWaitCursor(bool wait) override;
    void CloseMainWindow() override;
    bool RunSetupDialog() override;

private:
    static constexpr qint64 kFillIntervalMs = 1000;
    void FillRows();

    CMainFrame& m_Frame;
    platform::MessageLoop& m_Loop;
    int m_WaitCursors = 0;
    bool m_FillPending = false;
    QElapsedTimer m_LastFill;
    // Last: its workers post to this window until they have stopped.
    CKVTView m_Logic;
};
