#include "server/net/CUT_WSClient.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "server/net/SocketIo.h"

CUT_WSClient::CUT_WSClient()
    : m_clientSocket(net::kInvalidSocket)
{
}

CUT_WSClient::~CUT_WSClient()
{
    CloseConnection();
}

int CUT_WSClient::GetAddressFromName(const char* name, char* address, int maxLength)
{
    if (name == nullptr || address == nullptr || maxLength <= 0)
        return kError;
    std::string host = name;
    const std::size_t at = host.rfind('@');
    if (at != std::string::npos)
        host.erase(0, at + 1);
    in_addr found{};
    if (host.empty() || !net::ResolveIPv4(host, found, m_SocketError, m_Cancel))
        return kError;
    char dotted[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &found, dotted, sizeof dotted) == nullptr
        || static_cast<int>(std::strlen(dotted)) >= maxLength)
        return kError;
    std::strcpy(address, dotted);
    return kSuccess;
}

int CUT_WSClient::SetBlockingMode(int mode)
{
    if (m_clientSocket == net::kInvalidSocket)
        return kError;
    return net::SetBlockingMode(m_clientSocket, mode == kBlocking, m_SocketError) ? kSuccess : kError;
}

bool CUT_WSClient::IsDataWaiting() const
{
    return net::IsSocketDataAvailable(m_clientSocket);
}

int CUT_WSClient::Send(const char* data, int length)
{
    if (data == nullptr || m_clientSocket == net::kInvalidSocket)
        return -1;
    const std::size_t count = length <= 0 ? std::strlen(data) : static_cast<std::size_t>(length);
    if (count == 0)
        return 0;
    return net::SendAll(m_clientSocket, data, count, m_Cancel, m_SocketError);
}

int CUT_WSClient::Receive(char* buffer, int maxLength)
{
    if (m_clientSocket == net::kInvalidSocket || maxLength <= 0)
        return -1;
    return net::ReceiveSome(m_clientSocket, buffer, static_cast<std::size_t>(maxLength), m_SocketError);
}

bool CUT_WSClient::IsConnected() const
{
    return net::IsSocketConnected(m_clientSocket);
}

int CUT_WSClient::CloseConnection()
{
    net::CloseSocket(m_clientSocket);
    return kSuccess;
}
