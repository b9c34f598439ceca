#pragma once
// Carries one transaction to the Rezar host and brings back its answer: a TLS link
// of its own, one request, one reply, closed again. Nothing is pooled between
// transactions.

#include <cstdint>
#include <string>

#include "server/config/CParamMap.h"
#include "server/engine/ExchangeResult.h"
#include "server/queue/CServerContext.h"

class CTransactionRecord;
class CRezarLink;
class CHostReplyFrame;

// The decimal value of parameter n's text; 0 when the parameter is absent or its
// text is not a number that fits.
int GetParamInt(const CParamMap& params, uint32_t number);

class CRezarExchange {
public:
    using ExchangeResult = ::ExchangeResult;
    using enum ::ExchangeResult;

    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kReplyTimeoutMs = 35000;

    // The host and the reply time-out come from the server's context, which outlives
    // the exchange; its stop ends every wait.
    explicit CRezarExchange(CServerContext& context) : m_Context(context) {}
    virtual ~CRezarExchange() = default;
    CRezarExchange(const CRezarExchange&) = delete;
    CRezarExchange& operator=(const CRezarExchange&) = delete;

    // Sends the record's Rezar request; changes nothing in the record.
    int Exchange(const CTransactionRecord& record);
    std::string GetResponse() const { return m_ResponseText; }
    std::string GetErrorText() const { return m_ErrorText; }
    // What became of the try (kNone before Exchange).
    ExchangeEnd GetEnd() const { return m_End; }

    bool SendAndReceive(CRezarLink& link, const std::string& text, CHostReplyFrame& frame, int timeoutMs);
    bool ReceiveReply(CRezarLink& link, CHostReplyFrame& frame, int timeoutMs);
    bool SendRequest(CRezarLink& link, const std::string& text);

    // How long the exchange waits for the reply: the context's limit, else kReplyTimeoutMs.
    int ReplyTimeout() const;

private:
    // The end of a try whose result is neither an answer nor nothing sent.
    ExchangeEnd EndAfterSending(int result, const CRezarLink& link, uint64_t tookMs) const;

    CServerContext& m_Context;

    std::string m_ResponseText;
    std::string m_Host;
    std::string m_ErrorText;
    int32_t m_Port = 0;
    ExchangeEnd m_End = ExchangeEnd::kNone;
};
