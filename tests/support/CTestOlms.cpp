/*
 * Plays the service's side of a parameter download, one scripted conversation per connection. The
 * setters store the script under a mutex, and Serve copies it when a connection begins, then sends
 * the challenge, reads the request, replies and waits for the closing message. What the client
 * sent goes into that connection's entry in the exchange list, which tests poll or copy from their
 * own thread. The static builders produce the items, body, framing and answers, so a test can
 * assemble a variation from the same parts.
 */
#include "CTestOlms.h"

#include <cstdlib>

#include "CTestLaneCrypto.h"
#include "platform/Clock.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr char kFs = '\x1C';
constexpr int kReadTimeoutMs = 30000;

// The next whole message at offset (headers closed by an empty line, then as many
// bytes as its Content-Length says); its body, and offset moved past it.
bool TakeMessage(const std::string& all, std::size_t& offset, std::string& body)
{
    const std::size_t end = all.find("\r\n\r\n", offset);
    if (end == std::string::npos)
        return false;
    const std::string headers = all.substr(offset, end - offset);
    std::size_t length = 0;
    const std::size_t at = headers.find("Content-Length:");
    // The number starts 15 characters on, just after the colon, and strtoul skips a blank, so both
    // header spellings read alike. Without the header the length stays 0 and the body is empty.
    if (at != std::string::npos)
        length = static_cast<std::size_t>(std::strtoul(headers.c_str() + at + 15, nullptr, 10));
    // For "Content-Length:5", an empty line and "hello", end is 16 and 25 bytes are needed. Until
    // they are there, offset and body stay untouched and the caller can try again.
    if (all.size() < end + 4 + length)
        return false;
    body = all.substr(end + 4, length);
    offset = end + 4 + length;
    return true;
}

bool ReadMessage(CScriptedTlsConnection& c, std::size_t& offset, std::string& body)
{
    // One deadline covers the whole message, so a client that sends in small pieces does not
    // extend the wait. Received bytes are examined before reading, since the message may already
    // be there.
    const uint64_t deadline = platform::TickCount() + kReadTimeoutMs;
    while (!TakeMessage(c.Received(), offset, body)) {
        const uint64_t now = platform::TickCount();
        if (now >= deadline || !c.ReadRequest(static_cast<int>(deadline - now), false))
            return false;
    }
    return true;
}

std::string ItemOf(const std::string& body, const std::string& key)
{
    // The added FS lets the first item match like the others and ties the key to the start of an
    // item: "CC" is not found inside "XCC=1".
    const std::string text = std::string(1, kFs) + body;
    const std::string prefix = std::string(1, kFs) + key + "=";
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + prefix.size();
    const std::size_t end = text.find(kFs, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

CTestOlms::CTestOlms(const CTestCertificate& certificate) : m_Host(certificate), m_Items(GoodItems()) {}

CTestOlms::~CTestOlms()
{
    // Stops the host while the mutex, script and exchange list that Serve uses still exist; m_Host
    // is declared before them and so is destroyed after them.
    Stop();
}

bool CTestOlms::Start()
{
    return m_Host.Start([this](CScriptedTlsConnection& c) { Serve(c); });
}

void CTestOlms::Stop()
{
    m_Host.Stop();
}

void CTestOlms::SetItems(const std::vector<Item>& items)
{
    // A change applies to connections whose Serve starts afterwards; one already running keeps its
    // own copy. The other setters work the same way.
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Items = items;
}

void CTestOlms::SetAnswer(Answer answer)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Answer = answer;
}

void CTestOlms::SetServiceError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ServiceError = text;
}

void CTestOlms::SetReplyBody(std::function<std::string(const std::string&)> body)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ReplyBody = std::move(body);
}

void CTestOlms::SetRawReply(const std::string& message)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_RawReply = message;
}

void CTestOlms::SetChallenge(const std::string& hex)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Challenge = hex;
}

void CTestOlms::SetRawChallenge(const std::string& message)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_RawChallenge = message;
}

void CTestOlms::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Silent = silent;
}

void CTestOlms::SetReplyDelayMs(int delayMs)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ReplyDelayMs = delayMs;
}

void CTestOlms::SetHeaderBlank(bool blank)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_HeaderBlank = blank;
}

std::vector<CTestOlms::Exchange> CTestOlms::Exchanges() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Exchanges;
}

bool CTestOlms::WaitForExchanges(int count, int timeoutMs) const
{
    // The lock is taken anew for each check, so Serve can add entries in between. Entries are
    // counted from the start of a connection, so a true result does not mean that their request or
    // closing text has been filled in.
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(m_Lock);
            return static_cast<int>(m_Exchanges.size()) >= count;
        },
        timeoutMs);
}

void CTestOlms::Serve(CScriptedTlsConnection& c)
{
    // The script is copied in one locked step, so a conversation never mixes two settings, and the
    // lock is released before any network wait.
    std::unique_lock<std::mutex> lock(m_Lock);
    const std::vector<Item> items = m_Items;
    const Answer answerKind = m_Answer;
    const std::string serviceError = m_ServiceError;
    const auto replyBody = m_ReplyBody;
    const std::string rawReply = m_RawReply;
    const std::string challenge = m_Challenge;
    const std::string rawChallenge = m_RawChallenge;
    const bool silent = m_Silent;
    const int delayMs = m_ReplyDelayMs;
    const bool blank = m_HeaderBlank;
    // The entry is remembered by index, not by reference, because another connection may grow the
    // vector and move its elements.
    const std::size_t slot = m_Exchanges.size();
    m_Exchanges.emplace_back();
    lock.unlock();

    auto record = [this, slot](const std::function<void(Exchange&)>& change) {
        std::lock_guard<std::mutex> guard(m_Lock);
        change(m_Exchanges[slot]);
    };

    // A silent connection still has its entry in the list, with empty texts and responseCorrect
    // false.
    if (silent) {
        c.WaitForPeerClose(kReadTimeoutMs);
        return;
    }
    c.Send(rawChallenge.empty() ? Frame(challenge, blank) : rawChallenge);

    std::size_t offset = 0;
    std::string request;
    if (!ReadMessage(c, offset, request))
        return;
    const std::string response = ItemOf(request, "CR");
    // FromHex would drop the last digit of an odd-length challenge, so such a challenge is never
    // counted as answered. The comparison is exact, so the client's hex has to be upper case. A
    // wrong response is only recorded; the reply is still sent.
    const bool correct = challenge.size() % 2 == 0 && response == Encrypt(challenge);
    record([&](Exchange& e) {
        e.request = request;
        e.responseCorrect = correct;
    });

    std::string answer = Encrypt(ItemOf(request, "CC"));
    // Changing just the first digit keeps the length and the hex form valid, so only the value is
    // wrong: "7F" becomes "0F" and "0A" becomes "1A".
    if (answerKind == Answer::Wrong && !answer.empty())
        answer[0] = answer[0] == '0' ? '1' : '0';

    // The request is recorded before the pause, so a test can already inspect it while the client
    // is waiting.
    if (delayMs > 0)
        c.Pause(delayMs);
    // A raw reply wins over the body function, which wins over the stored items. The function
    // receives the answer as it stands after the change above.
    if (!rawReply.empty()) {
        c.Send(rawReply);
    } else {
        const std::string body =
            replyBody ? replyBody(answer) : BodyOf(items, answer, serviceError, answerKind != Answer::Missing);
        c.Send(Frame(body, blank));
    }

    // offset already stands behind the request, so closing bytes that arrived along with it are
    // found too. If no whole message comes, closing stays empty.
    std::string closing;
    if (ReadMessage(c, offset, closing))
        record([&](Exchange& e) { e.closing = closing; });
}

std::vector<CTestOlms::Item> CTestOlms::GoodItems(const std::string& host, int port)
{
    return {
        {"0", "P|NS1|1|2|12"},
        {"1", "P|NS1|1|20|1234567"},
        {"2", "P|NS1|1|20|7654321"},
        {"3", "P|AN2|1|30|" + host},
        {"4", "P|NS1|1|5|" + std::to_string(port)},
        {"5", "P|YN1|0|0|N"},
        {"6", "P|AN2|0|12|lanepass"},
        {"7", "P|YN1|0|0|Y"},
        {"8", "P|YN1|0|0|Y"},
        {"9", "P|YN1|0|0|N"},
        {"10", "P|NS1|1|2|2"},
        {"11", "P|AN1|2|6|AB12"},
        {"12", "P|AN2|1|300|1$2"},
    };
}

std::vector<std::string> CTestOlms::Values(const std::vector<Item>& items)
{
    std::vector<std::string> values;
    // Takes what follows the last bar: "P|NS1|1|2|12" gives "12". Without a bar, rfind returns
    // npos, adding 1 wraps to 0 and the whole value is kept.
    for (const auto& item : items)
        values.push_back(item.value.substr(item.value.rfind('|') + 1));
    return values;
}

std::string CTestOlms::BodyOf(const std::vector<Item>& items, const std::string& answer,
                              const std::string& serviceError, bool withAnswer)
{
    std::string body;
    for (const auto& item : items)
        body += item.key + "=" + item.value + kFs;
    if (withAnswer)
        body += "500=A|B|C|D|" + answer + kFs;
    if (!serviceError.empty())
        body += "510=A|B|C|D|" + serviceError + kFs;
    return body;
}

std::string CTestOlms::Frame(const std::string& body, bool blank)
{
    // The length counts the body alone, not the header or the empty line, which is what
    // TakeMessage expects when it reads a message.
    return std::string(blank ? "Content-Length: " : "Content-Length:") + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string CTestOlms::Encrypt(const std::string& hex)
{
    const CTestLaneCrypto::Bytes key = CTestLaneCrypto::ServiceKeyFromSettings();
    if (key.empty())
        return {};
    return CTestLaneCrypto::Hex(CTestLaneCrypto::Rc4(key, CTestLaneCrypto::FromHex(hex)));
}
