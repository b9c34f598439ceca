/*
 * Builds the CmdResponse XML from a numeric code, a status letter and two texts. BuildDocument and
 * BuildFragment both store their arguments through Fill and then let Fragment write the members
 * out, so a builder can be reused, each build replacing the values of the last. m_ResponseOrigin
 * stands apart: Fill leaves it alone, so a caller that wants another origin sets it before
 * building.
 */
#include "server/engine/CCmdResponseBuilder.h"

#include <cstdio>

// Until the first build the members describe an unknown error, so a builder that was not filled
// cannot pass for a success.
CCmdResponseBuilder::CCmdResponseBuilder()
    : m_ResponseOrigin("Server"),
      m_ReturnCode("999999"),
      m_CmdStatus("Error"),
      m_TextResponse("Unknown Error")
{
}

std::string CCmdResponseBuilder::CmdStatusOfLetter(const std::string& statusLetter)
{
    if (statusLetter == "A")
        return "Approved";
    if (statusLetter == "D")
        return "Declined";
    if (statusLetter == "S")
        return "Success";
    return "Error";
}

std::string CCmdResponseBuilder::FormatReturnCode(int code)
{
    // Six is a minimum width: 1234567 keeps its seven digits, and the longest int, eleven
    // characters with its sign, fits the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%06d", code);
    return text;
}

void CCmdResponseBuilder::Fill(int code, const std::string& statusLetter,
                               const std::string& textResponse, const std::string& userTraceData)
{
    m_ReturnCode = FormatReturnCode(code);
    m_TextResponse = textResponse;
    m_CmdStatus = CmdStatusOfLetter(statusLetter);
    m_UserTraceData = userTraceData;
}

std::string CCmdResponseBuilder::Fragment() const
{
    std::string out;
    out.reserve(200 + m_ResponseOrigin.size() + m_TextResponse.size() + m_UserTraceData.size());
    out += "\t<CmdResponse>\r\n";
    out += "\t\t<ResponseOrigin>" + m_ResponseOrigin + "</ResponseOrigin>\r\n";
    out += "\t\t<KVTXReturnCode>" + m_ReturnCode + "</KVTXReturnCode>\r\n";
    out += "\t\t<CmdStatus>" + m_CmdStatus + "</CmdStatus>\r\n";
    out += "\t\t<TextResponse>" + m_TextResponse + "</TextResponse>\r\n";
    out += "\t\t<UserTraceData>" + m_UserTraceData + "</UserTraceData>\r\n";
    out += "\t</CmdResponse>\r\n";
    return out;
}

std::string CCmdResponseBuilder::BuildDocument(int code, const std::string& statusLetter,
                                               const std::string& textResponse,
                                               const std::string& userTraceData)
{
    Fill(code, statusLetter, textResponse, userTraceData);
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n" + Fragment() + "</RStream>\r\n";
}

std::string CCmdResponseBuilder::BuildFragment(int code, const std::string& statusLetter,
                                               const std::string& textResponse,
                                               const std::string& userTraceData)
{
    Fill(code, statusLetter, textResponse, userTraceData);
    return Fragment();
}

void CCmdResponseBuilder::SetCodeAndText(int code, const std::string& text)
{
    m_ReturnCode = FormatReturnCode(code);
    // An empty text keeps the earlier one; m_CmdStatus stays as it was in either case.
    if (!text.empty())
        m_TextResponse = text;
}
