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
    if (m_Thread)
        m_Thread->Join();
    m_PipeName = pipeName;
    m_StopEvent = std::make_unique<platform::Event>(true, false);
    m_ExitCode = 0;
    m_Thread = std::make_unique<platform::Thread>();
    if (!m_Thread->Create([this] { ThreadProc(); }) || !m_Thread->Resume()) {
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
    return m_ExitCode == 1;
}

void CPipeServiceThread::ThreadProc()
{
    qvPipeServer server(m_StopEvent.get(), qvString(m_PipeName), m_RestrictAccess);
    if (m_Timeout != 0)
        server.SetTimeout(m_Timeout);
    server.SetUserContext(m_Context);
    server.SetCallback(m_Callback);
    m_ExitCode = server.Run() ? 1 : 0;
}
