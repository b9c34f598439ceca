#include "server/clients/CClientConnection.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/Clock.h"
#include "server/clients/CClientTcpServer.h"
#include "server/common/CommonText.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/crypto/HexText.h"
#include "server/engine/CCmdResponseBuilder.h"
#include "server/engine/StatusCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/ControlBytes.h"
#include "server/log/LogMasking.h"
#include "server/queue/CServerContext.h"
#include "server/reversal/CExchangeOwner.h"

namespace {

const char* const kGreeting = "CONNECTED to KVT_IP! -- Password ?";
const char* const kGoingOffLine = "System going off line - please try again later...";

// Searching goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty `from` would match at each step and never end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The characters between the first `open` and the first `close` after it.
bool Between(const std::string& text, char open, char close, std::string& out)
{
    size_t a = text.find(open);
    if (a == std::string::npos)
        return false;
    size_t b = text.find(close, a + 1);
    if (b == std::string::npos)
        return false;
    // Adjacent marks give an empty string and still count as found. On the failures above, `out`
    // keeps its old value.
    out = text.substr(a + 1, b - a - 1);
    return true;
}

} // namespace

CClientConnection::CClientConnection(CClientTcpServer* server)
    : m_Owner(server)
    , m_Transactions(server->Context().m_Transactions)
{
}

bool CClientConnection::GoingOffLine() const
{
    return m_Owner->GoingOffLine() != 0;
}

// The logged text is passed apart from the frame, so that a masked copy reaches the log while the
// client gets the frame as built.
int CClientConnection::SendAndLog(const std::string& frame, const std::string& logged)
{
    const int result = Send(frame);
    LogSent(logged, result);
    return result;
}

void CClientConnection::LogSent(const std::string& logged, int result)
{
    if (result == -1)
        LogLine("[%s] sent to %s ** FAILED ** ", logged.c_str(), m_ConnectionLabel.c_str());
    else
        LogLine("[%s] sent to %s", logged.c_str(), m_ConnectionLabel.c_str());
}

void CClientConnection::LogLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Muting wins over holding: a muted line is only counted, a held one is formatted and kept,
    // and the rest go straight to the traffic log.
    if (m_MuteLog) {
        ++m_MutedLines;
    } else if (!m_HoldLog) {
        GetTrafficLog().LogV(format, args);
    } else if (m_HeldLines.size() < kHeldLinesLimit) {
        // Measuring uses up an argument list, so it runs on a copy and `args` is still fresh for
        // the real formatting.
        va_list again;
        va_copy(again, args);
        const int needed = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        // Sized without the terminating null: a line of 40 characters gives a string of 40, and
        // vsnprintf is told 41 so that its null falls on the string's own terminator.
        std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
        if (needed > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        m_HeldLines.push_back(std::move(text));
    }
    va_end(args);
    // Lines beyond kHeldLinesLimit are counted too, although their text was not kept.
    if (m_HoldLog && !m_MuteLog)
        ++m_HeldCount;
}

void CClientConnection::LogHeldLines()
{
    m_HoldLog = false;
    // Held text is already formatted and may contain percent signs from the client, so it goes in
    // as an argument, not as the format.
    for (const std::string& line : m_HeldLines)
        GetTrafficLog().Log("%s", line.c_str());
    m_HeldLines.clear();
    // With the count at zero, EndPreLoginLog no longer reports this connection as held back.
    m_HeldCount = 0;
}

void CClientConnection::EndPreLoginLog()
{
    // Above zero only when no valid request released the held lines. Their text is then dropped,
    // and just the number is noted under the peer's address.
    if (m_HeldCount > 0)
        m_Owner->PreLoginLog().CountHeldBack(PeerAddress(), m_HeldCount);
    m_HeldLines.clear();
    m_HeldCount = 0;
    m_Owner->LogPreLoginSummaries();
}

int CClientConnection::SendToClient(const std::string& frame)
{
    return SendAndLog(frame, MaskDocumentForLog(frame));
}

int CClientConnection::SendLoggedAsWarning(const std::string& frame)
{
    // Only the logged copy says Warning; the client receives the frame unaltered.
    return SendAndLog(frame, ReplaceAll(MaskDocumentForLog(frame), "Error", "Warning"));
}

int CClientConnection::SendPlain(int code, const char* statusLetter, const std::string& textResponse,
                                 const std::string& userTraceData)
{
    CCmdResponseBuilder builder;
    return SendToClient(BuildClientFrame(builder.BuildDocument(code, statusLetter, textResponse, userTraceData), false));
}

void CClientConnection::SendGoingOffLine()
{
    SendPlain(2003, "E", kGoingOffLine);
}

void CClientConnection::SendLoginFailed()
{
    CCmdResponseBuilder builder;
    SendLoggedAsWarning(BuildClientFrame(builder.BuildDocument(2002, "E", "Login Failed! -- Disconnecting.", ""), false));
}

void CClientConnection::SendDisconnectNotice()
{
    SendPlain(2004, "E", "****Disconnecting****");
}

void CClientConnection::SendLoginReply(int result)
{
    switch (result) {
    case LoginFailed:
        SendLoginFailed();
        break;
    case LoginBadPassword:
        SendPlain(2009, "E", "Password Failed!(Client/Server) -- Disconnecting.");
        break;
    case LoginBadAnswer:
        SendPlain(2010, "E", "Password Failed!(Challenge/Response) -- Disconnecting.");
        break;
    case LoginNoChallenge:
        SendPlain(2020, "E", "Requires KVTClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.");
        break;
    default: // accepted is answered by the handler; going off line was answered already
        break;
    }
}

// False means the session is over and its closing reply was already attempted here. True leaves
// the outcome in `result`, for RunSession to answer.
bool CClientConnection::GreetAndReadLogin(int& result, std::string& clientChallengeHex)
{
    m_RecordList.clear();
    char label[64];
    std::snprintf(label, sizeof label, "%s:%04d", PeerAddress().c_str(), SocketHandle());
    m_ConnectionLabel = label;
    m_Owner->LogPreLoginSummaries();
    // Asked once per connection, by peer address. A refusal here does not refuse the client; it
    // only holds back the log lines.
    m_HoldLog = !m_Owner->PreLoginLog().Allow(PeerAddress());

    if (GoingOffLine()) {
        SendGoingOffLine();
        return false;
    }
    LogLine("Socket Connect from %s", m_ConnectionLabel.c_str());

    unsigned char block[kChallengeSize] = {};
    if (!g_CryptoKeyStore.Random(sizeof block, block)) {
        LogLine("Random Buffer Generator Failed!!!");
        // A zero challenge would let anyone replay one answer: refuse instead.
        SendLoginFailed();
        return false;
    }

    CCmdResponseBuilder builder;
    std::string greeting = std::string(kGreeting) + g_CryptoKeyStore.PublicKeyText() + kRS +
                           BytesToHex(sizeof block, block) + kUS;
    SendToClient(BuildClientFrame(builder.BuildDocument(0, "S", greeting, ""), false));

    // The clear block has gone out as hex, so it can now be overwritten with its ciphertext, which
    // ReadLogin compares with the client's answer. A changed length is refused because exactly
    // kChallengeSize bytes are expected back.
    size_t length = sizeof block;
    if (!g_CryptoKeyStore.EncryptLoginBlock(block, length, sizeof block) || length != sizeof block) {
        LogLine("Encryption failed on Random Block!!!");
        // Comparing against the clear block would accept the challenge echoed back.
        SendLoginFailed();
        return false;
    }

    result = ReadLogin(block, length, clientChallengeHex);
    return true;
}

void CClientConnection::HandleRefusedSession()
{
    // The limit is weighed again at the login, when a lane that is not at work may
    // give way to this one (CTcpServerBase::SetGivingWay); 2006 comes from there.
    RunSession();
    EndPreLoginLog();
}

bool CClientConnection::AnswerClientChallenge(const std::string& clientChallengeHex, std::string& answerHex)
{
    answerHex.clear();
    // A challenge of odd or excessive length does not fail the login: the client gets its
    // verification with an empty answer.
    if (clientChallengeHex.size() >= kClientChallengeHexLimit || clientChallengeHex.size() % 2 != 0)
        return true;
    unsigned char buffer[kAnswerBufferSize] = {};
    size_t length = clientChallengeHex.size() / 2;
    for (size_t i = 0; i < length; ++i)
        buffer[i] = HexPairToByte(clientChallengeHex.data() + 2 * i);
    // The length is passed to the encryption as a variable it may change, so the original is kept
    // to compare: 16 hex digits make 8 bytes, and only 8 encrypted bytes are accepted as the
    // answer.
    size_t encrypted = length;
    if (!g_CryptoKeyStore.EncryptLoginBlock(buffer, encrypted, sizeof buffer) || encrypted != length) {
        // Written past LogLine, so it appears even while this lane's other lines are held.
        GetTrafficLog().Log("Encryption failed on Random Block!!!");
        return false;
    }
    answerHex = BytesToHex(length, buffer);
    return true;
}

void CClientConnection::HandleSession()
{
    RunSession();
    EndPreLoginLog();
}

void CClientConnection::RunSession()
{
    int result = LoginFailed;
    std::string clientChallengeHex;
    if (!GreetAndReadLogin(result, clientChallengeHex))
        return;
    // One that gave way to newer connections is closed outright: its peer sent nothing
    // since the greeting, so no answer of it is refused.
    if (ToldToGiveWay())
        return;
    if (result != LoginAccepted) {
        SendLoginReply(result);
        return;
    }
    // Only now does the lane take one of the limited places; until here it was one of
    // the waiting connections, which may have to make room for newer ones.
    switch (Admit()) {
    case Admitted:
        // The login key is no secret: held lines stay held until the lane's first
        // valid request shows it is a lane at work.
        break;
    case AtCapacity:
        SendPlain(2006, "E", "REFUSED - Max Connections (Failed)");
        return;
    default:
        // Gave way just as its answer came: its socket is shut already.
        return;
    }
    std::string answerHex;
    if (!AnswerClientChallenge(clientChallengeHex, answerHex)) {
        // The clear challenge must not go back as if it were the answer.
        SendLoginFailed();
        return;
    }
    SendPlain(2000, "S", std::string("Login Verified.") + kRS + answerHex + kUS);
    ServeRequests();
}

void CClientConnection::ServeRequests()
{
    const CClientServerLimits& limits = m_Owner->Limits();
    m_IdleDeadline = std::time(nullptr) + limits.m_IdleLimitSeconds;
    m_Transactions.RegisterAnswerEvent(m_ConnectionLabel, &m_AnswerEvent);
    std::string request;
    uint64_t frameBegun = 0;
    bool gaveWay = false;
    char piece[kReceivePiece];
    for (;;) {
        int received = Receive(piece, sizeof piece, limits.m_ReceiveWaitSeconds, &m_AnswerEvent);
        if (ToldToGiveWay()) {
            gaveWay = true;
            LogLine("Lane %s gives way to a newer login: the lane limit is full", m_ConnectionLabel.c_str());
            DrainOutstanding();
            SendDisconnectNotice();
            break;
        }
        if (received > 0) {
            for (int i = 0; i < received; ++i) {
                char byte = piece[i];
                if (byte == kETX) {
                    NoteFrameBegun(false);
                    IntakeRequest(request);
                    m_IdleDeadline = std::time(nullptr) + limits.m_IdleLimitSeconds;
                    request.clear();
                } else if (request.size() < kRequestBufferSize) {
                    if (request.empty()) {
                        frameBegun = platform::TickCount();
                        NoteFrameBegun(true);
                    }
                    request.push_back(byte);
                } else {
                    // Full without an ETX: what was collected goes to the intake (which
                    // refuses it), this byte is lost, and collection starts afresh.
                    NoteFrameBegun(false);
                    IntakeRequest(request);
                    request.clear();
                }
            }
            if (!IsConnected()) {
                DrainOutstanding();
                break;
            }
        } else {
            if (received < 0)
                platform::SleepMs(1);
            DeliverResponses();
            PurgeDone();
            m_Owner->LogPreLoginSummaries();
            if (!IsConnected() || std::time(nullptr) > m_IdleDeadline) {
                DrainOutstanding();
                break;
            }
        }
        if (!IsConnected()) {
            DrainOutstanding();
            break;
        }
        // A request that arrives a byte at a time would hold its place for ever.
        if (!request.empty() && platform::TickCount() - frameBegun >= static_cast<uint64_t>(limits.m_FrameLimitMs)) {
            LogLine("Request from %s not completed within %d s: disconnecting", m_ConnectionLabel.c_str(),
                    limits.m_FrameLimitMs / 1000);
            DrainOutstanding();
            break;
        }
        if (GoingOffLine()) {
            SendGoingOffLine();
            break;
        }
    }
    m_Transactions.UnregisterAnswerEvent(m_ConnectionLabel);
    if (!gaveWay && IsConnected())
        SendDisconnectNotice();
}

int CClientConnection::ReadLogin(const unsigned char* encryptedChallenge, size_t length, std::string& clientChallengeHex)
{
    std::string text;
    const uint64_t start = platform::TickCount();
    const uint64_t limit = static_cast<uint64_t>(m_Owner->Limits().m_LoginTimeLimitMs);
    char piece[kReceivePiece];
    while (IsConnected() && platform::TickCount() - start < limit) {
        int received = Receive(piece, sizeof piece, kReceiveWaitSeconds);
        if (received > 0)
            text.append(piece, static_cast<size_t>(received));
        size_t f = text.find(kETX);
        if (f != std::string::npos) {
            std::string answerHex;
            if (!Between(text, kRS, kUS, answerHex) ||
                !CheckChallengeAnswer(answerHex, encryptedChallenge, length))
                return LoginBadAnswer;

            bool haveChallenge = Between(text, kKeyBlobOpen, kKeyBlobClose, clientChallengeHex);

            CParamMap params = m_Owner->Context().m_Parameters.GetParams().GetParamMap();
            if (params.GetValue(kParamUseClientServerPassword) == "Y") {
                const std::string password = params.GetValue(kParamClientServerPassword);
                const size_t n = password.size();
                if (f < n + 1 || text.compare(f - n, n, password) != 0)
                    return LoginBadPassword;
            }
            return haveChallenge ? LoginAccepted : LoginNoChallenge;
        }
        if (text.size() >= kLoginBufferSize)
            return LoginFailed;
        if (GoingOffLine()) {
            SendGoingOffLine();
            return LoginGoingOffLine;
        }
    }
    return LoginFailed;
}

bool CClientConnection::CheckChallengeAnswer(const std::string& answerHex, const unsigned char* expected,
                                             size_t expectedLength)
{
    if (answerHex.size() >= kAnswerHexLimit || answerHex.size() % 2 != 0)
        return false;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < answerHex.size(); i += 2)
        bytes.push_back(HexPairToByte(answerHex.data() + i));
    // The length test must come first: std::equal reads as many expected bytes as were decoded, so
    // a longer answer would run past the block and a shorter one could match by its beginning
    // alone.
    return bytes.size() == expectedLength && std::equal(bytes.begin(), bytes.end(), expected);
}

// ---- request intake and response delivery ----

void CClientConnection::IntakeRequest(const std::string& request)
{
    CTransactionRecord record;
    record.SetRequest(request);
    record.m_ConnectionLabel = m_ConnectionLabel;

    bool dropped = false;
    if (record.m_Mode != CTransactionRecord::ModeErrorReply && m_KeyArray.size() >= kMaxOutstanding) {
        // A lane that sends without pause is never quiet enough to have its answered
        // records removed: make room first, then refuse what does not fit, so that one
        // lane cannot fill the table and the host's slots.
        PurgeDone();
        if (m_KeyArray.size() >= kMaxOutstanding) {
            if (record.m_Mode == CTransactionRecord::ModeCancelRequest) {
                dropped = true;   // a cancel is never answered; one that does not fit is dropped
            } else {
                record.m_Mode = CTransactionRecord::ModeErrorReply;
                record.m_Status = kStatusWorkerNotStarted;
            }
        }
    }
    const bool refused = dropped || record.m_Mode == CTransactionRecord::ModeErrorReply ||
                         (record.m_Mode == CTransactionRecord::ModeParsedRequest && record.m_TranCode == 0);
    // A cancel needs no key and reaches no host: it is no work, and one lane could send
    // them without pause.
    const bool work = !refused && record.m_Mode == CTransactionRecord::ModeParsedRequest;
    if (work && m_HoldLog)
        LogHeldLines();   // a lane at work: its first lines are kept after all
    // Junk frames, refusals and cancels are logged a few at a time; the rest are counted.
    m_MuteLog = !work && !m_HoldLog && !m_Owner->RefusalLog().Allow(m_ConnectionLabel);
    LogLine("Request ->[%s] from %s", LoggedRequestText(record.GetRequestText()).c_str(), m_ConnectionLabel.c_str());
    if (refused && !dropped)
        SendRefusal(record);
    if (m_MuteLog)
        m_Owner->RefusalLog().CountHeldBack(m_ConnectionLabel, m_MutedLines);
    m_MuteLog = false;
    m_MutedLines = 0;
    if (refused)
        return;
    if (record.m_Mode == CTransactionRecord::ModeParsedRequest) {
        char acknowledgement[32];
        std::snprintf(acknowledgement, sizeof acknowledgement, "Queued:%03d:%03d", 45, m_Transactions.Count());
        record.m_State = CTransactionRecord::StatePending;
        SendPlain(0, "S", acknowledgement, record.m_Header);
        // Before it is in the table: from then on this lane does not give way. A
        // cancel reaches no host and is no work.
        NoteWork();
        NoteHoldsWork(true);
    } else {
        record.m_State = CTransactionRecord::StatePending;
    }
    m_Transactions.Add(record);
    m_KeyArray.push_back(record.m_Key);
}

void CClientConnection::SendRefusal(CTransactionRecord& record)
{
    if (record.m_Mode == CTransactionRecord::ModeErrorReply) {
        std::string reply;
        record.BuildErrorReply(reply);
        SendToClient(reply);
    } else {
        SendPlain(2007, "E", "Invalid Request.", record.m_Header);
    }
}

std::string CClientConnection::LoggedRequestText(const std::string& text)
{
    // Masking comes before escaping and cutting, so it sees the frame with its control bytes and
    // no value is cut in half before it is masked.
    std::string logged = EscapeControlBytes(MaskRequestText(text));
    if (logged.size() <= kLoggedRequestLimit)
        return logged;
    // Counts escaped characters, not received bytes: with a limit of 100, an escaped text of 130
    // ends in "(30 more characters)".
    const size_t more = logged.size() - kLoggedRequestLimit;
    logged.resize(kLoggedRequestLimit);
    return logged + " ... (" + std::to_string(more) + " more characters)";
}

void CClientConnection::DeliverResponses()
{
    if (m_KeyArray.empty())
        return;
    m_Transactions.SnapshotByKeys(m_KeyArray, m_RecordList);
    for (CTransactionRecord& record : m_RecordList) {
        bool errorReply = true;
        switch (record.m_State) {
        case CTransactionRecord::StateCancelled:
            record.m_Status = kStatusUserAbort;
            break;
        case CTransactionRecord::StateHostTimeout:
            record.m_Status = kStatusTimeout;
            break;
        case CTransactionRecord::StateFailed:
            record.m_Status = kStatusExchangeError;
            break;
        case CTransactionRecord::StateNotDispatched:
            break;
        case CTransactionRecord::StateResponseReceived:
            errorReply = false;
            break;
        default:
            continue;
        }
        if (errorReply) {
            record.m_Mode = CTransactionRecord::ModeErrorReply;
            std::string reply;
            record.BuildErrorReply(reply);
            SendToClient(reply);
        } else {
            record.ParseHostReply();
            const std::string frame = record.GetResponseText();
            const std::string logged = MaskDocumentForLog(frame);
            int result = -1;
            // Its log line comes after the strike-out, never in between.
            const bool answered = m_Owner->ExchangeOwner().SendAnswer(record, [&] { return (result = Send(frame)) != -1; });
            LogSent(logged, result);
            if (result == -1)
                GetTrafficLog().Log("Socket Error Sending to Client!!");
            if (!answered)
                m_Owner->ExchangeOwner().LaneMissed(record);
        }
        record.m_State = CTransactionRecord::StateDone;
        m_Transactions.Update(record.m_Key, record);
    }
}

void CClientConnection::PurgeDone()
{
    if (m_KeyArray.empty())
        return;
    m_Transactions.SnapshotByKeys(m_KeyArray, m_RecordList);
    bool work = false;
    for (const CTransactionRecord& record : m_RecordList) {
        if (record.m_State != CTransactionRecord::StateDone) {
            work = work || record.m_Mode == CTransactionRecord::ModeParsedRequest;
            continue;
        }
        m_Transactions.Remove(record.m_Key);
        auto it = std::find(m_KeyArray.begin(), m_KeyArray.end(), record.m_Key);
        if (it != m_KeyArray.end())
            m_KeyArray.erase(it);
    }
    NoteHoldsWork(work);
}

bool CClientConnection::DrainOutstanding()
{
    if (m_KeyArray.empty())
        return true;
    const CClientServerLimits& limits = m_Owner->Limits();
    const std::time_t deadline = std::time(nullptr) + limits.m_DrainLimitSeconds;
    while (std::time(nullptr) < deadline) {
        platform::SleepMs(static_cast<unsigned>(limits.m_DrainStepMs));
        DeliverResponses();
        PurgeDone();
        if (m_KeyArray.empty() || GoingOffLine())
            return true;
    }
    m_Transactions.SnapshotByKeys(m_KeyArray, m_RecordList);
    CTransactionRecord removed;
    for (const CTransactionRecord& record : m_RecordList) {
        // Taken as it is now: an answer that came after the snapshot is not lost.
        // One still under way is seen to by its worker, which finds it gone.
        if (m_Transactions.Remove(record.m_Key, &removed))
            m_Owner->ExchangeOwner().LaneMissed(removed);
    }
    return true;
}
