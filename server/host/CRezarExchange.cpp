#include "server/host/CRezarExchange.h"

#include <charconv>

#include "platform/Clock.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/net/CHostReplyFrame.h"
#include "server/engine/CTransactionRecord.h"
#include "server/log/CTrafficLog.h"
#include "server/net/CRezarLink.h"
#include "server/net/SecurityStatus.h"
#include "server/net/CSspiProvider.h"

namespace {
constexpr const char* kCancelText = "Received Cancel From Rezar Host";
} // namespace

int GetParamInt(const CParamMap& params, uint32_t number)
{
    const std::string text = params.GetValue(number);
    int value = 0;
    const char* end = text.data() + text.size();
    // Parsing stops at the first character that does not fit, so the end is compared too: "443"
    // gives 443, but "443x" gives 0.
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end)
        return 0;
    return value;
}

int CRezarExchange::ReplyTimeout() const
{
    const int ms = m_Context.m_ReplyTimeoutMs.load();
    return ms > 0 ? ms : kReplyTimeoutMs;
}

int CRezarExchange::Exchange(const CTransactionRecord& record)
{
    // One copy for the whole exchange: a download finishing meanwhile affects only later ones.
    const CParamMap params = m_Context.m_Parameters.GetParams().GetParamMap();
    m_Host = params.GetValue(kParamDestinationHost);
    m_Port = GetParamInt(params, kParamDestinationPort);
    const bool verify = params.GetValue(kParamVerifySslCertificate) == "Y";

    CRezarLink link(g_SspiProvider.GetCredential(), verify, &m_Context.m_Cancel);
    // Nothing reached the host unless the request goes out whole below.
    m_End = ExchangeEnd::kNotReached;
    if (!link.Connect(m_Host, m_Port, kConnectTimeoutMs)) {
        m_ErrorText = link.GetLastErrorText();
        if (m_Context.m_Cancel.IsSet())
            m_End = ExchangeEnd::kCutByStop;
        return kNothingSent;
    }
    if (!link.StartHandshake()) {
        m_ErrorText = link.GetLastErrorText();
        link.CloseConnection();
        return kNothingSent;
    }
    if (!link.SetContextSizes()) {
        link.Disconnect();
        link.CloseConnection();
        m_ErrorText = link.GetLastErrorText();
        return kNothingSent;
    }
    if (verify && !link.VerifyServerCertificate()) {
        link.Disconnect();
        link.CloseConnection();
        m_ErrorText = link.GetLastErrorText();
        return kNothingSent;
    }

    CHostReplyFrame frame;
    // The request carries card data: it never goes into the log.
    GetTrafficLog().Log("SENDING to REZAR -> [%s] for %s", "{Truncated}", record.GetConnectionLabel().c_str());

    int result = kNothingSent;
    const uint64_t sending = platform::TickCount();
    const bool received = SendAndReceive(link, record.m_RezarRequest, frame, ReplyTimeout());
    const uint64_t tookMs = platform::TickCount() - sending;
    const bool afterSending = frame.m_State == CHostReplyFrame::kPartial || frame.m_State == CHostReplyFrame::kWaiting
        || frame.m_State == CHostReplyFrame::kEndOfSession;
    if (received && frame.m_State == CHostReplyFrame::kComplete) {
        m_ResponseText = frame.m_Text;
        result = kReplyReceived;
    } else if (received && frame.m_State == CHostReplyFrame::kTimeout) {
        m_ErrorText = link.GetLastErrorText();
        result = kHostTimeout;
    } else if (received && frame.m_State == CHostReplyFrame::kCancel) {
        m_ErrorText = kCancelText;
        result = kHostCancel;
    } else {
        m_ErrorText = link.GetLastErrorText();
        result = afterSending ? kFailedAfterSending : kNothingSent;
    }

    if (result == kReplyReceived || result == kHostCancel)
        m_End = ExchangeEnd::kAnswered;
    else if (result != kNothingSent)
        m_End = EndAfterSending(result, link, tookMs);
    else if (m_Context.m_Cancel.IsSet())
        m_End = ExchangeEnd::kCutByStop;

    link.Disconnect();
    link.CloseConnection();
    return result;
}

ExchangeEnd CRezarExchange::EndAfterSending(int result, const CRezarLink& link, uint64_t tookMs) const
{
    // Something of a reply came: the host answered, whatever became of it.
    if (!link.GetReply().empty())
        return result == kHostTimeout ? ExchangeEnd::kTimedOut : ExchangeEnd::kHostError;
    if (result == kHostTimeout) {
        if (m_Context.m_Cancel.IsSet())
            return ExchangeEnd::kCutByStop;
        // The receive ends early only when the connection does.
        return tookMs >= static_cast<uint64_t>(ReplyTimeout()) ? ExchangeEnd::kTimedOut
                                                               : ExchangeEnd::kClosedWithoutReply;
    }
    switch (link.LastReceiveResult()) {
    case net::kReceiveEndOfSession:
    case net::kReceiveFailed:
    case net::kReceiveNoSocket:
        return ExchangeEnd::kClosedWithoutReply;
    default:
        // Bytes that do not decrypt, or a renegotiation gone wrong: the host's doing.
        return ExchangeEnd::kHostError;
    }
}

bool CRezarExchange::SendAndReceive(CRezarLink& link, const std::string& text, CHostReplyFrame& frame, int timeoutMs)
{
    // A failed send returns at once, without waiting out the timeout for a reply.
    if (!link.Send(text))
        return false;
    return ReceiveReply(link, frame, timeoutMs);
}

bool CRezarExchange::ReceiveReply(CRezarLink& link, CHostReplyFrame& frame, int timeoutMs)
{
    return link.ReceiveResponse(frame, timeoutMs);
}

bool CRezarExchange::SendRequest(CRezarLink& link, const std::string& text)
{
    return link.Send(text);
}
