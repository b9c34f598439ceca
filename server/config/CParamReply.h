#pragma once
// The service's parameter reply read and checked against the local parameter table:
// the answer to the client's challenge, the service's own error text, and the first
// validation failure found.

#include <string>

#include "server/config/CParamMap.h"

class CParamReply {
public:
    CParamReply() = default;
    virtual ~CParamReply() = default;
    CParamReply(const CParamReply&) = default;
    CParamReply& operator=(const CParamReply&) = default;

    // Fills target with the thirteen new entries only when every item is valid.
    bool Parse(const std::string& body, CParamMap& target);

    const std::string& GetChallengeAnswer() const { return m_ChallengeAnswer; }
    const std::string& GetServiceError() const { return m_ServiceError; }
    const std::string& GetParseError() const { return m_ParseError; }

private:
    std::string m_ChallengeAnswer;
    std::string m_ServiceError;
    std::string m_ParseError;
};
