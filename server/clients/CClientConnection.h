#pragma once
// One POS lane on its own thread: the greeting, the challenge-response login, then the
// request loop that hands each ETX-terminated request to the intake and, whenever the
// line is quiet, delivers the answers of the lane's earlier requests.

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "server/clients/CTcpConnectionBase.h"
#include "server/queue/CTransactionTable.h"

class CClientTcpServer;

class CClientConnection : public CTcpConnectionBase {
public:
    // ReadLogin results
    enum LoginResult : int {
        LoginAccepted = 0,
        LoginFailed = 1,          // nothing complete in time, or the client went away
        LoginBadPassword = 2,     // client/server password wrong
        LoginBadAnswer = 3,       // challenge answer missing or wrong
        LoginNoChallenge = 4,     // no client challenge: an old client
        LoginGoingOffLine = 5,    // 2003 already sent
    };

    static constexpr int kReceivePiece = 1023;
    static constexpr int kReceiveWaitSeconds = 1;
    static constexpr size_t kRequestBufferSize = 32767;
    // Pre-login text is lane input too: it may not grow past the same cap.
    static constexpr size_t kLoginBufferSize = 32767;
    static constexpr size_t kChallengeSize = 16;
    static constexpr size_t kClientChallengeHexLimit = 512;
    static constexpr size_t kAnswerHexLimit = 258;
    static constexpr size_t kAnswerBufferSize = 256;
    // Requests of one lane in the table at once; beyond them a request is refused with
    // the status of a server that cannot take it now ("Retry Trans").
    static constexpr size_t kMaxOutstanding = 32;
    // A connection that has not logged in writes a few lines; more are not kept.
    static constexpr size_t kHeldLinesLimit = 16;
    // A logged request shows this much of its masked text; the rest is counted.
    static constexpr size_t kLoggedRequestLimit = 1024;

    explicit CClientConnection(CClientTcpServer* server);
    ~CClientConnection() override = default;

    void HandleSession() override;
    void HandleRefusedSession() override;

    int ReadLogin(const unsigned char* encryptedChallenge, size_t length, std::string& clientChallengeHex);
    static bool CheckChallengeAnswer(const std::string& answerHex, const unsigned char* expected,
                                     size_t expectedLength);

    int SendToClient(const std::string& frame);
    int SendLoggedAsWarning(const std::string& frame);
    void SendDisconnectNotice();

    void IntakeRequest(const std::string& request);
    void DeliverResponses();
    void PurgeDone();
    bool DrainOutstanding();

private:
    // The steps both handlers share up to the login result; false when the
    // conversation is already over (going off line, or no usable challenge).
    bool GreetAndReadLogin(int& result, std::string& clientChallengeHex);
    int SendAndLog(const std::string& frame, const std::string& logged);
    // The traffic log line of a frame Send gave result.
    void LogSent(const std::string& logged, int result);
    // A line of this connection's log. Until the lane has logged in, a connection
    // whose peer has been heard from often lately holds its lines instead: they are
    // logged once it logs in, and only counted otherwise.
    void LogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogHeldLines();
    // The end of either handler: what was held and not logged is counted.
    void EndPreLoginLog();
    void RunSession();
    // The immediate answer of a request that does not go into the table.
    void SendRefusal(CTransactionRecord& record);
    static std::string LoggedRequestText(const std::string& text);
    // A plain CmdResponse document in a clear frame, sent.
    int SendPlain(int code, const char* statusLetter, const std::string& textResponse,
                  const std::string& userTraceData = "");
    void SendGoingOffLine();
    void SendLoginFailed();
    void SendLoginReply(int result);
    // The answer to the client's own challenge; false when it could not be encrypted.
    bool AnswerClientChallenge(const std::string& clientChallengeHex, std::string& answerHex);
    void ServeRequests();
    bool GoingOffLine() const;

    CClientTcpServer* m_Owner;
    // The server's main table, where the lane's requests wait for their answers.
    CTransactionTable& m_Transactions;
    std::string m_ConnectionLabel;
    std::time_t m_IdleDeadline = 0;
    CTransactionRecordList m_RecordList;
    std::vector<int> m_KeyArray;
    // Set by the table when one of this lane's records is ready to be answered.
    platform::Event m_AnswerEvent{false, false};
    bool m_HoldLog = false;
    std::vector<std::string> m_HeldLines;
    long m_HeldCount = 0;
    // While set, LogLine only counts (a refusal beyond what is logged in full).
    bool m_MuteLog = false;
    long m_MutedLines = 0;
};
