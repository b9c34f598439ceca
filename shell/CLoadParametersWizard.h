#pragma once
// Load New Parameters: the download of a fresh merchant parameter set from OLMS on a
// worker thread while the window thread keeps dispatching, retried as often as the
// operator wants. The dialog supplies the boxes and its refresh through CUi.

#include <functional>
#include <string>

#include "platform/Event.h"
#include "shell/CLanesFile.h"

inline constexpr const char* kRetrievingParametersText = "Attempting to Retrieve Parameters from OLMS...";
inline constexpr const char* kParametersLoadedText =
    "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the Setup Screen.";
inline constexpr const char* kParameterLoadFailedText = "Parameter Load Failed - ";
inline constexpr const char* kTryAgainText = "\r\n\r\n  Try Again?";
inline constexpr const char* kThreadNotStartedText = "The Thread could NOT be started.\r\nThis error is FATAL!";

class CLoadParametersWizard {
public:
    class CUi {
    public:
        virtual ~CUi() = default;
        virtual void BeginWaitCursor() {}
        virtual void EndWaitCursor() {}
        // The dialog shows the set now stored.
        virtual void ShowNewParameters() = 0;
        // A box with an OK button.
        virtual void Notify(const std::string& text) = 0;
        // A Yes/No box with the question icon; true for Yes.
        virtual bool AskYesNo(const std::string& text) = 0;
    };

    explicit CLoadParametersWizard(CUi& ui, CLanesFile lanes = CLanesFile());

    // The whole flow with its progress box; true when a new set was stored. After a
    // success the lanes file is empty: its descriptions belonged to the old lanes.
    bool Run();

    // Runs body on a new worker thread and returns once it has ended, the window
    // thread dispatching meanwhile; false (after the notice) when the thread could
    // not be started. A quit that ends the wait early sets the cancel event (which
    // ends the download's waits) and joins the worker.
    bool RunWorkerThreadModal(std::function<void()> body);

private:
    CUi& m_Ui;
    CLanesFile m_Lanes;
    // The download's own: the process's shutdown event is set whenever the
    // interfaces are stopped, and is no dialog's to clear.
    platform::Event m_Cancel{true, false};
};
