#pragma once
// The view's logic: the interface controller. It owns the long-lived workers, runs
// the start-up and shutdown sequences in their fixed order on the window thread,
// keeps the caption current, answers the view's private messages and keeps the
// traffic list. The window draws what it publishes through CKVTViewPort; service
// mode and tests run the same logic.

#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "server/clients/CClientTcpServer.h"
#include "server/common/ViewMessages.h"
#include "server/host/CRezarProcessor.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalWorker.h"
#include "shell/CPipeServiceThread.h"
#include "shell/ProcessObjects.h"
#include "shell/CTrafficList.h"

// Set once the start-up's parameter download has run (or Load New Parameters has).
extern bool g_ParametersRetrieved;

// The exit code of a service whose start-up left the lanes unserved.
inline constexpr int kStartFailedExitCode = 1;

inline constexpr const char* kOfflineCaption = "Corvanta (Rezar)      OFFLINE       OFFLINE";

// What the window does for the view; every call comes on the window thread.
class CKVTViewPort {
public:
    virtual ~CKVTViewPort() = default;
    // The main window's caption.
    virtual void SetMainCaption(const std::string& caption) = 0;
    // The traffic list changed: draw its rows again.
    virtual void RowsChanged() = 0;
    virtual void SetWaitCursor(bool wait) = 0;
    // A close that was held during a sequence: ask the main window to close again,
    // after the current message has returned.
    virtual void CloseMainWindow() = 0;
    // "&Setup Information": the Setup dialog; true when the interfaces are to restart.
    virtual bool RunSetupDialog() { return false; }
};

class CKVTView : public CViewMessageTarget {
public:
    // The caption timer, on the window thread's loop.
    static constexpr int kCaptionTimerId = 52;
    static constexpr int kCaptionTimerMs = 500;
    static constexpr int kClientPollMs = 500;
    static constexpr int kClientGraceMs = 5000;

    CKVTView(CKVTViewPort& port, platform::MessageLoop& loop);
    ~CKVTView() override;
    CKVTView(const CKVTView&) = delete;
    CKVTView& operator=(const CKVTView&) = delete;

    // The window stands: worker threads may post to it, and the start-up is posted.
    void OnInitialUpdate();

    // Thread-safe: the message runs on the window thread.
    void PostViewMessage(int message) override;
    // On the window thread. WM_APP_STOP_INTERFACES answers 1 when the close is
    // declined or held; every other message answers 0.
    int WindowProc(int message);

    int StartInterfaces();
    void StopInterfaces();
    // The close request: 1 keeps the window open.
    int OnCloseRequest();
    // Parameter 9 "GO TO SYSTEM TRAY WHEN MINIMIZED", read at each asking, so that a
    // download changes it at once: the main window hides to its tray icon when minimised.
    bool GoesToTray() const;
    // A stop signal or the session's end: from now on nobody answers, so no question
    // is asked (the close stops the lanes without asking), and every box that waits
    // takes its default answer.
    void OnStopRequest();
    void RefreshStatusCaption();
    void AddTrafficLine(const std::string& text);
    // "&Setup Information" and the restart that follows an accepted dialog.
    void OnSetupInformation();
    void RestartInterfaces();

    // "  Corvanta XML 5.0 (Rezar) #Requests-> %d    #Sockets-> %d     %s%s".
    static std::string RunningCaption(int requests, int sockets, const std::string& time);

    CTrafficList& TrafficList() { return m_TrafficList; }
    CClientTcpServer* ClientServer() { return m_ClientServer.get(); }
    bool SequenceRunning() const { return m_SequenceRunning; }
    bool CaptionTimerRunning() const { return m_CaptionTimerRunning; }
    bool PipeServiceRunning() const { return m_PipeService.Running(); }

protected:
    // The steps of the sequences that fail only when the machine runs short (of
    // memory, threads or time); a test puts a failing one in their place. The server
    // may throw.
    virtual std::unique_ptr<CClientTcpServer> CreateClientServer();
    virtual bool StartReversalWorker();
    // Of the existing client server: 1 when its accept thread did not end in time.
    virtual int StopAcceptingClients();

private:
    void RetrieveParametersOnce();
    void SetProgressText(class CTimedMessageBox& box, const std::string& text);
    void SetCaption(const std::string& caption);
    void StartCaptionTimer();
    void StopCaptionTimer();
    // The caption timer's tick: the refresh is posted to the view.
    void TimerProc();
    void StartPipeService();
    // A sequence runs: a close that arrives meanwhile waits for its end.
    void RunSequence(void (CKVTView::*sequence)());
    void RunStartInterfaces() { StartInterfaces(); }
    // An early end of the start-up: its reason, and whether the step already ran the
    // shutdown sequence. Returns the start-up's result.
    int StartFailed(const std::string& reason, bool stopped);
    // In service mode a start-up that left the lanes unserved ends the process with
    // kStartFailedExitCode, after its reason on standard error and in the log; an
    // interactive one stays open and OFFLINE for the operator.
    void EndFailedServiceStart();

    static CClientServerLimits ClientServerLimits();

    CKVTViewPort& m_Port;
    platform::MessageLoop& m_Loop;
    std::unique_ptr<CClientTcpServer> m_ClientServer;
    CReversalWorker m_ReversalWorker{g_ExchangeOwner, g_ServerContext, g_ReversalTable};
    CRezarProcessor m_RezarProcessor{g_ServerContext, g_ExchangeOwner};
    CPipeServiceThread m_PipeService;
    CTrafficList m_TrafficList;

    // Touched only on the window thread.
    bool m_CaptionTimerRunning = false;
    bool m_SequenceRunning = false;
    bool m_ClosePending = false;
    bool m_Closed = false;
    std::string m_StartFailure;
    bool m_StartFailureStopped = false;
    bool m_CloseRunning = false;
    bool m_StopRequested = false;
};
