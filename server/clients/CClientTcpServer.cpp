/*
 * Runs the lane listener on top of CTcpServerBase, supplying the connection object for each
 * accepted socket and the limits that decide which lane gives way. Start binds the port and begins
 * accepting; the destructor undoes this in order and outwaits the connections. Two repeat limiters
 * keep counts of log lines held back until their summaries are written.
 */
#include "server/clients/CClientTcpServer.h"

#include "platform/Clock.h"
#include "server/clients/CClientConnection.h"
#include "server/log/CTrafficLog.h"

CClientTcpServer::CClientTcpServer(CServerContext& context, CExchangeOwner& owner, const CClientServerLimits& limits)
    : m_Context(context),
      m_ExchangeOwner(owner),
      m_Limits(limits),
      m_PreLoginLog(limits.m_PreLoginLogAllowed, limits.m_PreLoginLogInAll, limits.m_PreLoginLogWindowMs,
                    kPreLoginLogPeers),
      m_RefusalLog(limits.m_RefusalLogAllowed, limits.m_RefusalLogInAll, limits.m_PreLoginLogWindowMs,
                   kPreLoginLogPeers)
{
    m_RefusalLog.SetOtherKeys("other lanes");
    // Both values lie within the setters' range of 1 to 32000, so neither is rejected. Together
    // they cap live connection threads at 200 + 2 * 200 = 600.
    SetMaxConnections(kMaxConnections);
    SetWaitingBudget(kWaitingBudget);
    SetGivingWay(limits.m_StalledFrameMs, limits.m_QuietLoginMs, limits.m_LoginsPerAddress);
}

CClientTcpServer::~CClientTcpServer()
{
    SetGoingOffLine(1);
    StopAccepting();
    // The wait belongs here, not in the base destructor: connection threads still call this
    // class's ReleaseConnection and hold a pointer to this object.
    while (ConnectionCount() > 0)
        platform::SleepMs(kShutdownStepMs);
    LogPreLoginSummaries(true);
}

void CClientTcpServer::LogPreLoginSummaries(bool all)
{
    for (const CRepeatLimiter::Summary& s : m_PreLoginLog.TakeDue(all))
        GetTrafficLog().Log("Pre-login lines from %s not logged: %ld lines of %ld connections that did not log in or sent no valid request",
                            s.key.c_str(), s.lines, s.heldBack);
    for (const CRepeatLimiter::Summary& s : m_RefusalLog.TakeDue(all))
        GetTrafficLog().Log("Refused requests of %s not logged: %ld lines of %ld requests", s.key.c_str(), s.lines,
                            s.heldBack);
}

int CClientTcpServer::Start()
{
    int result = Listen(m_Limits.m_Port, kListenBacklog, m_Limits.m_BindAddress);
    if (result != 0)
        return result;
    return StartAccepting();
}

CTcpConnectionBase* CClientTcpServer::CreateConnection()
{
    return new CClientConnection(this);
}

void CClientTcpServer::ReleaseConnection(CTcpConnectionBase* connection)
{
    delete connection;
}
