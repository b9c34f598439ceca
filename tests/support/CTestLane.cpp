/*
 * Plays a client lane over a socket: it reads the greeting, answers the login challenge, and sends
 * requests encrypted under session keys. ReadGreeting comes first, because it supplies the
 * server's challenge and the public key that later steps use. BuildLogin records the client's
 * challenge, from which the expected server answer is worked out. Each encrypted request leaves
 * its key in m_SessionCrypto, where DecryptResponse looks for the one that fits a reply.
 */
#include "tests/support/CTestLane.h"

#include <cctype>

#include <openssl/rand.h>

namespace {

constexpr char kFS = '\x1C';
constexpr char kSTX = '\x02';
constexpr char kETX = '\x03';
constexpr char kRS = '\x1E';
constexpr char kUS = '\x1F';
constexpr char kKeyOpen = '\x11';
constexpr char kKeyClose = '\x12';

const char kGreetingStart[] = "CONNECTED to KVT_IP! -- Password ?";

// Lower-case digits and an odd length are refused. An empty text passes, so the caller checks the
// length it needs.
bool IsUpperHex(const std::string& text)
{
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F'))
            return false;
    return text.size() % 2 == 0;
}

} // namespace

bool CTestLane::Connect(unsigned short port, const std::string& source)
{
    return m_Socket.Connect(port, "127.0.0.1", source);
}

// A frame is FS, a flag, "00", STX, the text and ETX. Six bytes are the framing alone, so a
// 10-byte frame has 4 characters of text, starting at index 5. Anything else is returned before
// valid and the other fields are set.
CLaneFrame CTestLane::ParseFrame(const std::string& frame)
{
    CLaneFrame parsed;
    if (frame.size() < 6 || frame[0] != kFS || frame[2] != '0' || frame[3] != '0' || frame[4] != kSTX ||
        frame.back() != kETX)
        return parsed;
    parsed.flag = frame[1];
    parsed.text = frame.substr(5, frame.size() - 6);
    parsed.valid = true;
    return parsed;
}

CLaneFrame CTestLane::NextFrame(int timeoutMs)
{
    return ParseFrame(m_Socket.NextFrame(timeoutMs));
}

// Finds the first element with exactly this opening tag, without attributes, and ends at the first
// closing tag after it. A missing element and an empty one both give "".
std::string CTestLane::Element(const std::string& document, const std::string& tag)
{
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    size_t a = document.find(open);
    if (a == std::string::npos)
        return "";
    a += open.size();
    size_t b = document.find(close, a);
    return b == std::string::npos ? "" : document.substr(a, b - a);
}

bool CTestLane::ReadGreeting(int timeoutMs)
{
    m_GreetingFrame = m_Socket.NextFrame(timeoutMs);
    CLaneFrame frame = ParseFrame(m_GreetingFrame);
    // Holds the prefix while the checks run; the check that fails adds its reason, and success
    // clears it.
    m_Error = "greeting: ";
    if (!frame.valid || frame.flag != '0') {
        m_Error += "no clear frame";
        return false;
    }
    std::string text = Element(frame.text, "TextResponse");
    if (text.rfind(kGreetingStart, 0) != 0) {
        m_Error += "unexpected text";
        return false;
    }
    size_t open = text.find(kKeyOpen), close = text.find(kKeyClose);
    size_t rs = text.find(kRS), us = text.find(kUS);
    // The key must follow the fixed text directly: sizeof counts the terminating null, so 35 - 1
    // puts the opening mark at index 34. The challenge must follow the key, and its closing US
    // must be the last character.
    if (open != sizeof kGreetingStart - 1 || close == std::string::npos || rs != close + 1 ||
        us == std::string::npos || us != text.size() - 1) {
        m_Error += "bad layout";
        return false;
    }
    // Kept with its opening and closing marks, which are part of the text given to
    // SetServerPublicKeyText.
    m_PublicKeyText = text.substr(open, close - open + 1);
    m_ServerChallengeHex = text.substr(rs + 1, us - rs - 1);
    // 32 hex characters are a challenge of 16 bytes.
    if (m_ServerChallengeHex.size() != 32 || !IsUpperHex(m_ServerChallengeHex)) {
        m_Error += "challenge is not 32 upper-case hex characters";
        return false;
    }
    m_LoginCrypto = std::make_unique<CTestLaneCrypto>();
    if (!m_LoginCrypto->SetServerPublicKeyText(m_PublicKeyText)) {
        m_Error += "public key text does not read";
        return false;
    }
    m_Error.clear();
    return true;
}

// Encrypts the server's challenge with RC4 under the login key from this process's settings, so
// those must hold the same key as the server's.
std::string CTestLane::ChallengeAnswerHex() const
{
    return CTestLaneCrypto::Hex(
        CTestLaneCrypto::Rc4(CTestLaneCrypto::LoginKeyFromSettings(), CTestLaneCrypto::FromHex(m_ServerChallengeHex)));
}

// The same calculation over the client's own challenge. It is meaningful only after BuildLogin has
// recorded one.
std::string CTestLane::ExpectedServerAnswerHex() const
{
    return CTestLaneCrypto::Hex(
        CTestLaneCrypto::Rc4(CTestLaneCrypto::LoginKeyFromSettings(), CTestLaneCrypto::FromHex(m_ClientChallengeHex)));
}

// Puts together the prefix, the answer between RS and US, the client challenge between 0x11 and
// 0x12, the password and ETX. The options can leave out or replace parts, so that a test can also
// send a malformed login.
std::string CTestLane::BuildLogin(const LoginOptions& options)
{
    std::string message = options.prefix;
    if (options.withAnswer) {
        std::string answer = options.answerHex.empty() ? ChallengeAnswerHex() : options.answerHex;
        if (options.lowerCaseAnswer)
            for (char& c : answer)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        message += kRS + answer + kUS;
    }
    if (options.withClientChallenge) {
        m_ClientChallengeHex = options.clientChallengeHex;
        if (m_ClientChallengeHex.empty()) {
            // 16 random bytes become 32 hex characters, the same size as the server's challenge.
            CTestLaneCrypto::Bytes challenge(16);
            RAND_bytes(challenge.data(), static_cast<int>(challenge.size()));
            m_ClientChallengeHex = CTestLaneCrypto::Hex(challenge);
        }
        message += kKeyOpen + m_ClientChallengeHex + kKeyClose;
    } else {
        // Forgets the challenge of an earlier login, which this message does not carry.
        m_ClientChallengeHex.clear();
    }
    message += options.password;
    message += kETX;
    return message;
}

bool CTestLane::LogIn(const std::string& password, int timeoutMs)
{
    if (!ReadGreeting(timeoutMs))
        return false;
    LoginOptions options;
    options.password = password;
    if (!m_Socket.Send(BuildLogin(options))) {
        m_Error = "login: send failed";
        return false;
    }
    CLaneFrame reply = NextFrame(timeoutMs);
    // The whole text must match, so a server that accepts the password but answers the challenge
    // with another key fails the login.
    const std::string expected = std::string("Login Verified.") + kRS + ExpectedServerAnswerHex() + kUS;
    if (!reply.valid || Element(reply.text, "KVTXReturnCode") != "002000" ||
        Element(reply.text, "TextResponse") != expected) {
        m_Error = "login: unexpected reply [" + reply.text + "]";
        return false;
    }
    return true;
}

std::string CTestLane::EncryptedRequest(const std::string& header, const std::string& plaintext)
{
    // A new object for each request, so that each has its own key. ReadGreeting must have stored
    // the public key by now, as the result of setting it is not checked here.
    auto crypto = std::make_unique<CTestLaneCrypto>();
    crypto->SetServerPublicKeyText(m_PublicKeyText);
    std::string request = header + kFS + "200" + kSTX + kKeyOpen + CTestLaneCrypto::Hex(crypto->MakeSimpleBlob()) +
                          kKeyClose + crypto->EncryptRequestHex(plaintext) + kETX;
    m_SessionCrypto.push_back(std::move(crypto));
    return request;
}

std::string CTestLane::CancelRequest(const std::string& header)
{
    // A frame with the flag 'A' and no text: six bytes after the header.
    return header + kFS + "A00" + kSTX + kETX;
}

std::string CTestLane::DecryptResponse(const CLaneFrame& frame, std::size_t* key) const
{
    if (!frame.valid || frame.flag != '2')
        return "";
    // A long run holds many keys; the answer is most often to the latest request.
    for (std::size_t i = m_SessionCrypto.size(); i-- > 0;) {
        // The frame does not say which key it belongs to, so a text that starts as an XML document
        // marks the right one. With three keys the order is 2, 1, 0. When none fits, the result is
        // empty and *key is left as it was.
        std::string text = m_SessionCrypto[i]->DecryptResponseHex(frame.text);
        if (text.rfind("<?xml", 0) == 0) {
            if (key != nullptr)
                *key = i;
            return text;
        }
    }
    return "";
}

std::string CTestLane::BalanceRequestText(const std::string& acctNo)
{
    // A string rather than the char, because adding a char to a literal would move the pointer
    // instead of joining text.
    const std::string fs(1, kFS);
    return "TStream=Transaction" + fs + "MerchantID=123456" + fs + "TranType=PrePaid" + fs + "TranCode=Balance" + fs +
           "InvoiceNo=100" + fs + "RefNo=200" + fs + "AcctNo=" + acctNo + fs + "ExpDate=1229";
}
