/*
 * Downloads a parameter set on a worker thread, one attempt per turn of a loop, until one
 * succeeds, the operator declines another try or the application is quitting. One client serves
 * all attempts, and each worker is joined before the client is touched again.
 */
#include "shell/CLoadParametersWizard.h"

#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "server/common/CTimedMessageBox.h"
#include "server/common/PumpingWait.h"
#include "server/config/COlmsClient.h"
#include "server/net/CSspiProvider.h"

namespace {

// A thread without a message loop counts as not quitting.
bool QuitAsked()
{
    const platform::MessageLoop* loop = platform::MessageLoop::Current();
    return loop != nullptr && loop->QuitRequested();
}

} // namespace

CLoadParametersWizard::CLoadParametersWizard(CUi& ui, CLanesFile lanes) : m_Ui(ui), m_Lanes(std::move(lanes)) {}

bool CLoadParametersWizard::RunWorkerThreadModal(std::function<void()> body)
{
    platform::Thread worker;
    if (!worker.Create(std::move(body)) || !worker.Resume()) {
        m_Ui.Notify(kThreadNotStartedText);
        return false;
    }
    platform::Event* handles[] = {&worker.Ended()};
    if (PumpingWait(1, handles) != 0) {
        // The quit came first: the download ends at its cancel event, and only then
        // may the client it works with go.
        m_Cancel.Set();
    }
    // The body refers to objects on the caller's stack, so returning before the worker has ended
    // would leave it with dangling references.
    worker.Join();
    return true;
}

bool CLoadParametersWizard::Run()
{
    CTimedMessageBox progress;
    progress.Create(nullptr);
    m_Ui.BeginWaitCursor();
    COlmsClient client(g_SspiProvider.GetCredential());
    client.SetCancelEvent(&m_Cancel);
    bool loaded = false;
    for (;;) {
        progress.SetText(kRetrievingParametersText);
        client.SetSucceeded(false);
        // The result can be ignored: the success flag was cleared just above, so a worker that
        // never started counts as a failed attempt.
        RunWorkerThreadModal([&client] { DownloadParametersThread(&client); });
        client.Disconnect();
        if (client.Succeeded()) {
            loaded = true;
            m_Ui.ShowNewParameters();
            m_Lanes.Clear();
            m_Ui.Notify(kParametersLoadedText);
            break;
        }
        // Asked before the question, so that a quitting application does not open another box.
        if (QuitAsked())
            break;
        const std::string question = kParameterLoadFailedText + client.GetLastErrorText() + kTryAgainText;
        if (!m_Ui.AskYesNo(question))
            break;
    }
    m_Ui.EndWaitCursor();
    progress.DestroyWindow();
    return loaded;
}
