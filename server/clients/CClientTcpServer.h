#pragma once
// The POS listener on port 9100: every accepted lane gets a CClientConnection on a
// thread of its own.

#include <string>

#include "server/clients/CTcpServerBase.h"
#include "server/log/CRepeatLimiter.h"

// The listener's and the connections' fixed values. Tests shorten the waits and move
// the port; the product always uses the defaults.
struct CClientServerLimits {
    unsigned short m_Port = 9100;
    std::string m_BindAddress; // empty: every local address
    int m_LoginTimeLimitMs = 30000;
    int m_IdleLimitSeconds = 3600;
    int m_DrainLimitSeconds = 300;
    int m_DrainStepMs = 100;
    // The longest a quiet line waits before outcomes are delivered; an outcome ready
    // earlier ends the wait at once.
    int m_ReceiveWaitSeconds = 1;
    // Per peer address and window, and over all addresses, the connections whose
    // pre-login lines are logged in full; the lines of the others are only counted.
    int m_PreLoginLogAllowed = 3;
    int m_PreLoginLogInAll = 20;
    int m_PreLoginLogWindowMs = 10000;
    // Per logged-in connection and window, and over all of them, the refused requests
    // (junk frames, refusals) and cancels logged in full; the others are only counted.
    int m_RefusalLogAllowed = 3;
    int m_RefusalLogInAll = 10;
    // A logged-in lane's begun frame must end within this, or the lane is dropped.
    int m_FrameLimitMs = 10000;
    // When a login finds the lane limit full, a lane without a request in the table
    // gives way (see CTcpServerBase::SetGivingWay): first the one whose begun frame
    // has waited longest, if this long (a lane writes a request in one piece, so any
    // frame still open is stalled), then the oldest of an address holding more lanes
    // than m_LoginsPerAddress, then the one longest since its last request that went
    // to the host (or its login), if this long. Peers that log in again and again keep
    // their places young, so no time is kept at all: a newcomer always takes the
    // place of the quietest.
    int m_StalledFrameMs = 0;
    int m_QuietLoginMs = 0;
    int m_LoginsPerAddress = 4;
};

class CExchangeOwner;
struct CServerContext;

class CClientTcpServer : public CTcpServerBase {
public:
    // A burst of lanes (a store reconnecting after a restart, or a flood) waits in the
    // kernel's queue instead of being turned away before the accept thread sees it.
    static constexpr int kListenBacklog = 1024;
    static constexpr int kMaxConnections = 200;
    // Connections that have not logged in: every lane of a full store may reconnect at
    // once.
    static constexpr int kWaitingBudget = 200;
    static constexpr int kShutdownStepMs = 500;

    // Its lanes' requests go into the context's table and their answers are reported
    // to owner; both outlive it.
    CClientTcpServer(CServerContext& context, CExchangeOwner& owner,
                     const CClientServerLimits& limits = CClientServerLimits());
    // Tells every connection to go off line, stops accepting and waits until the last
    // connection has ended.
    ~CClientTcpServer() override;

    // Listen on the port (all local addresses), then start accepting: 0, or
    // the socket kit's non-zero result of the step that failed.
    int Start();

    const CClientServerLimits& Limits() const { return m_Limits; }
    CServerContext& Context() { return m_Context; }
    CExchangeOwner& ExchangeOwner() { return m_ExchangeOwner; }
    CRepeatLimiter& PreLoginLog() { return m_PreLoginLog; }
    CRepeatLimiter& RefusalLog() { return m_RefusalLog; }
    // One line for each peer whose window of held-back pre-login lines has ended, and
    // for each connection whose window of refused requests not logged has (every one
    // with a count, with all).
    void LogPreLoginSummaries(bool all = false);

protected:
    CTcpConnectionBase* CreateConnection() override;
    void ReleaseConnection(CTcpConnectionBase* connection) override;

private:
    static constexpr std::size_t kPreLoginLogPeers = 1024;

    CServerContext& m_Context;
    CExchangeOwner& m_ExchangeOwner;
    CClientServerLimits m_Limits;
    CRepeatLimiter m_PreLoginLog;
    CRepeatLimiter m_RefusalLog;
};
