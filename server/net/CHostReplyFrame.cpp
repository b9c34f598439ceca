/*
 * Sorts a host reply by its first and last bytes. Set stores and classifies a whole buffer, while
 * IsFinished judges the bytes gathered so far.
 */
#include "server/net/CHostReplyFrame.h"

#include "server/log/ControlBytes.h"

CHostReplyFrame::CHostReplyFrame(const char* bytes, std::size_t length)
{
    if (bytes && length != 0)
        Set(bytes, length);
}

void CHostReplyFrame::Set(const char* bytes, std::size_t length)
{
    m_Text.clear();
    if (length == 0 || !bytes)
        return;
    // Over the cap no byte is kept: the state turns partial with an empty text.
    if (length > kTextMax) {
        m_State = kPartial;
        return;
    }
    m_Text.assign(bytes, length);
    if (m_Text.front() == kSTX && m_Text.back() == kETX) {
        m_State = kComplete;
        return;
    }
    m_State = kPartial;
    if (length == 2 && m_Text[0] == kCAN && m_Text[1] == kCAN)
        m_State = kCancel;
}

void CHostReplyFrame::Clear()
{
    m_State = kEmpty;
    m_Text.clear();
}

bool CHostReplyFrame::IsFinished(const std::string& reply)
{
    if (reply.empty())
        return false;
    if (reply.size() > kTextMax)
        return true;
    if (reply[0] == kSTX)
        return reply.size() >= 2 && reply.back() == kETX;
    if (reply[0] == kCAN)
        return reply.size() >= 2;
    // Any other first byte ends the reading at once: "AB" is finished here, though Set calls it
    // partial.
    return true;
}
