#include "server/clients/CClientTcpServer.h"

#include "platform/Clock.h"
#include "server/clients/CClientConnection.h"

CClientTcpServer::CClientTcpServer(const CClientServerLimits& limits)
    : m_Limits(limits)
{
    SetMaxConnections(kMaxConnections);
    SetWaitingBudget(kWaitingBudget, kWaitingPerPeer);
}

CClientTcpServer::~CClientTcpServer()
{
    SetGoingOffLine(1);
    StopAccepting();
    while (ConnectionCount() > 0)
        platform::SleepMs(kShutdownStepMs);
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
