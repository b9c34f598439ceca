#pragma once
// The CmdResponse of every reply a lane receives: the whole document for plain replies
// (refusals, login results, acknowledgements) and the fragment that a transaction
// response embeds.

#include <string>

class CCmdResponseBuilder {
public:
    CCmdResponseBuilder();
    CCmdResponseBuilder(const CCmdResponseBuilder& other) = default;
    CCmdResponseBuilder& operator=(const CCmdResponseBuilder& other) = default;
    virtual ~CCmdResponseBuilder() = default;

    // Values go in as they stand: callers pass only texts that cannot break the XML
    // (host text has its '<' and '>' removed before it reaches a record).
    std::string BuildDocument(int code, const std::string& statusLetter,
                              const std::string& textResponse, const std::string& userTraceData);
    std::string BuildFragment(int code, const std::string& statusLetter,
                              const std::string& textResponse, const std::string& userTraceData);
    void SetCodeAndText(int code, const std::string& text);

    // "A" Approved, "D" Declined, "S" Success, anything else Error.
    static std::string CmdStatusOfLetter(const std::string& statusLetter);
    // The return code as six digits: 0 -> "000000", 4011 -> "004011".
    static std::string FormatReturnCode(int code);

    std::string m_ResponseOrigin;
    std::string m_ReturnCode;
    std::string m_CmdStatus;
    std::string m_TextResponse;
    std::string m_UserTraceData;

private:
    void Fill(int code, const std::string& statusLetter, const std::string& textResponse,
              const std::string& userTraceData);
    std::string Fragment() const;
};
