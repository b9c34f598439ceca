/*
 * Runs a pipe server on its own thread. Start copies the settings and creates a new stop event,
 * ThreadProc serves with them, and Stop sets the event, joins the thread and reads its exit code.
 */
#include "shell/CPipeServiceThread.h"

CPipeServiceThread::~CPipeServiceThread()
{
    if (m_StopEvent && !m_StopEvent->IsSet())
        Stop();
}

bool CPipeServiceThread::Running() const
{
    return m_Thread && m_Thread->Running();
}

bool CPipeServiceThread::Start(const std::string& pipeName)
{
    if (Running())
        return true;
    // A thread that ended by itself is joined before its object is replaced below.
    if (m_Thread)
        m_Thread->Join();
    const CServeSettings settings{m_RestrictAccess, m_Timeout, pipeName, m_Context, m_Callback};
    // A new event for each start, since the old one may still be set from the last Stop.
    m_StopEvent = std::make_unique<platform::Event>(true, false);
    m_ExitCode = 0;
    m_Thread = std::make_unique<platform::Thread>();
    if (!m_Thread->Create([this, settings] { ThreadProc(settings); }) || !m_Thread->Resume()) {
        m_Thread.reset();
        return false;
    }
    return true;
}

bool CPipeServiceThread::Stop()
{
    if (!m_StopEvent)
        return false;
    m_StopEvent->Set();
    if (!m_Thread)
        return false;
    m_Thread->Join();
    // Read only after the join, when ThreadProc has stored its final value.
    return m_ExitCode == 1;
}

void CPipeServiceThread::ThreadProc(const CServeSettings& settings)
{
    qvPipeServer server(m_StopEvent.get(), qvString(settings.pipeName), settings.restrictAccess);
    if (settings.timeout != 0)
        server.SetTimeout(settings.timeout);
    server.SetUserContext(settings.context);
    server.SetCallback(settings.callback);
    m_ExitCode = server.Run() ? 1 : 0;
}
