/*
 * Downloads merchant parameters over one encrypted connection and stores them. The server speaks
 * first: its challenge is encrypted and returned together with one of the client's own, and the
 * parameters are accepted only when the reply answers that one correctly. Outgoing messages are
 * framed in m_SendBuffer and incoming ones collected in m_ReceiveBuffer; both are overwritten by
 * the next message, so a reply is parsed before another receive. The reason for a failure travels
 * in the link's last error, which DownloadParameters sends to the server and OutcomeLine puts into
 * its text.
 */
#include "server/config/COlmsClient.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CDateTimeValue.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/SplitHelpers.h"
#include "server/config/COlmsReply.h"
#include "server/config/CParamReply.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/crypto/HexText.h"
#include "server/log/CTrafficLog.h"
#include "server/net/SecurityStatus.h"

namespace {

constexpr const char* kVersionTag = "TL 5.05";
constexpr const char* kDefaultPartNumber = "KVT-REZAR-XML5";
constexpr std::size_t kClientChallengeBytes = 16;
// A challenge longer than any message could carry is refused by the framing anyway.
constexpr std::size_t kChallengeCapacity = kOlmsMessageMax;

int PortSetting()
{
    const std::string text = g_DeploymentSettings.Get(kOlmsPortSetting);
    // Five digits at most keep std::stoi from overflowing. "99999" still converts and then falls
    // back to the default port through the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return kOlmsPort;
    const int port = std::stoi(text);
    return port > 0 && port <= 65535 ? port : kOlmsPort;
}

// The installation's identifier: the deployment's, else the system's machine id.
std::string MachineId()
{
    std::string id = g_DeploymentSettings.Get(kMachineIdSetting);
    if (id.empty()) {
        std::string text;
        if (platform::ReadWholeFile("/etc/machine-id", text) == platform::ReadResult::Ok)
            id = text;
    }
    std::string printable;
    // Drops blanks, control bytes (such as the newline that ends /etc/machine-id), non-ASCII
    // bytes, '=' and '|', so the identifier cannot disturb the key=value items of the request.
    for (unsigned char c : id)
        if (c > 0x20 && c < 0x7f && c != '=' && c != '|')
            printable += static_cast<char>(c);
    return printable;
}

std::string ReplaceItemValue(const std::string& body, const std::string& key, const std::string& value)
{
    // key includes its '='. The separator in front lets it match only at the start of an item, not
    // inside a value or a longer key. The body gets a separator in front too, so that its first
    // item can match, and substr(1) takes it off again.
    const std::string prefix = std::string(1, kOlmsItemSeparator) + key;
    std::string text = std::string(1, kOlmsItemSeparator) + body;
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return body;
    const std::size_t valueStart = at + prefix.size();
    const std::size_t valueEnd = text.find(kOlmsItemSeparator, valueStart);
    text.replace(valueStart, (valueEnd == std::string::npos ? text.size() : valueEnd) - valueStart, value);
    return text.substr(1);
}

} // namespace

// The settings are read once, here; a later change reaches only clients constructed after it.
COlmsClient::COlmsClient(SSL_CTX* credential)
    : COlmsLink(credential),
      m_PrimaryHost(g_DeploymentSettings.Get(kOlmsPrimaryHostSetting)),
      m_SecondaryHost(g_DeploymentSettings.Get(kOlmsSecondaryHostSetting)),
      m_Port(PortSetting())
{
}

COlmsClient::~COlmsClient() = default;

bool COlmsClient::FrameMessage(const std::string& body)
{
    // "OK", the goodbye of a good download, is just long enough: it is framed as "Content-Length:
    // 2", an empty line and "OK". A refused body leaves m_SendBuffer as it was, which is why
    // SendMessage sends only after a successful framing.
    if (body.size() < 2)
        return false;
    char header[64];
    std::snprintf(header, sizeof header, "Content-Length: %d\r\n", static_cast<int>(body.size()));
    m_SendBuffer = std::string(header) + "\r\n" + body;
    return true;
}

bool COlmsClient::SendMessage(const std::string& body)
{
    return FrameMessage(body) && SendFramedMessage();
}

bool COlmsClient::SendFramedMessage()
{
    return EncryptAndSend(m_SendBuffer.data(), static_cast<int>(m_SendBuffer.size()));
}

int32_t COlmsClient::ReceiveMessage()
{
    // Bytes left from the previous message would otherwise be taken for the start of this one.
    m_ReceiveBuffer.clear();
    int budget = m_ReceiveBudgetMs;
    uint64_t start = platform::TickCount();
    while (budget > 0) {
        int length = static_cast<int>(m_ReceiveBuffer.size());
        const std::size_t before = m_ReceiveBuffer.size();
        const int result = ReceiveAndDecrypt(length, m_ReceiveBuffer, budget);
        if (m_ReceiveBuffer.size() > kOlmsMessageMax) {
            // A service message never comes near this; anything longer is not one.
            SetLastError(kMessageTooLarge, "Message from server exceeds 65536 bytes.");
            return -1;
        }
        if (result == net::kReceiveComplete) {
            const bool complete = IsMessageComplete();
            const uint64_t now = platform::TickCount();
            // Each completed read is charged to the budget, and moving start on keeps an interval
            // from being counted twice: from 20000 ms, reads of 3000 and 4000 ms leave 13000.
            budget -= static_cast<int>(now - start);
            start = now;
            if (complete)
                break;
            continue;
        }
        if (result == net::kReceiveTimeout)
            return 0;
        if (result == net::kReceiveEndOfSession)
            return m_ReceiveBuffer.size() > before ? static_cast<int32_t>(m_ReceiveBuffer.size()) : 0;
        return -1;
    }
    return static_cast<int32_t>(m_ReceiveBuffer.size());
}

bool COlmsClient::IsMessageComplete() const
{
    return IsCompleteOlmsMessage(m_ReceiveBuffer);
}

bool COlmsClient::ConnectPrimaryOrSecondary()
{
    // The secondary host is tried only after the primary one could not be reached.
    return ConnectServer(true) || ConnectServer(false);
}

bool COlmsClient::ConnectServer(bool primary)
{
    const std::string& host = primary ? m_PrimaryHost : m_SecondaryHost;
    if (!Connect(host, m_Port, kOlmsConnectServerMs))
        return false;
    // Set only after a successful connect, so a failed attempt keeps the earlier name.
    // DownloadParameters connects without this method and leaves the name alone.
    m_ConnectedHost = host;
    return true;
}

bool COlmsClient::DownloadParameters()
{
    // Each host gets its own 10000 ms, so with neither answering the caller may wait about twice
    // that long.
    if (!Connect(m_PrimaryHost, m_Port, kOlmsDownloadConnectMs) &&
        !Connect(m_SecondaryHost, m_Port, kOlmsDownloadConnectMs))
        return false;

    const bool result = ExchangeParameters();
    // What the operator sees is why the exchange failed, not how the goodbye went.
    const int32_t code = GetLastErrorCode();
    const std::string text = GetLastErrorText();
    // The server learns the outcome from this last message. An empty error text is not sent at
    // all, because FrameMessage refuses bodies under two characters.
    SendMessage(result ? std::string("OK") : text);
    Disconnect();
    SetLastError(code, text);
    return result;
}

std::string COlmsClient::LinkErrorSuffix() const
{
    // Text and code are joined without a separator: "closed" and 104 give "closed104".
    return GetLastErrorText() + IntToText(GetLastErrorCode());
}

bool COlmsClient::Fail(const std::string& text)
{
    // Replaces the text but keeps the code already set. Arguments built with LinkErrorSuffix are
    // evaluated before this call, so they still hold the earlier text.
    SetLastError(GetLastErrorCode(), text);
    return false;
}

bool COlmsClient::ExchangeParameters()
{
    if (ReceiveMessage() < 1) {
        const int32_t code = GetLastErrorCode();
        const std::string text = "Wait Message 1 Failed - " + LinkErrorSuffix();
        SendMessage(text);
        // Set after the send, which could leave an error of its own.
        SetLastError(code, text);
        return false;
    }

    COlmsReply challengeMessage;
    // Encoding keeps control bytes and line breaks of the unexpected message out of the error
    // text.
    if (!challengeMessage.Parse(m_ReceiveBuffer))
        return Fail("Unable to Parse 1 - " + UrlEncode(m_ReceiveBuffer));

    std::string response;
    const std::string& serverChallenge = challengeMessage.GetBody();
    // An odd number of hex digits cannot form whole bytes; the response then stays empty and the
    // request goes out with a blank CR item.
    if (serverChallenge.size() % 2 == 0) {
        std::vector<unsigned char> bytes(serverChallenge.size() / 2);
        // Digits 2i and 2i+1 make byte i, so 32 digits fill 16 bytes.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = HexPairToByte(serverChallenge.data() + 2 * i);
        std::size_t length = bytes.size();
        // An empty challenge would leave a vector whose data() may be null. The one spare byte
        // gives the call a real buffer, while length still says 0.
        bytes.resize(std::max<std::size_t>(length, 1));
        if (length <= kChallengeCapacity && g_CryptoKeyStore.EncryptServiceChallenge(bytes.data(), length, bytes.size()))
            response = BytesToHex(length, bytes.data());
    }

    unsigned char challenge[kClientChallengeBytes] = {};
    std::string challengeText;
    std::string expectedAnswer;
    if (g_CryptoKeyStore.Random(sizeof challenge, challenge)) {
        // The text must be taken before the encryption, which works in the same buffer: the plain
        // bytes go to the server, and their encrypted form is the answer expected back.
        challengeText = BytesToHex(sizeof challenge, challenge);
        std::size_t length = sizeof challenge;
        if (g_CryptoKeyStore.EncryptServiceChallenge(challenge, length, sizeof challenge))
            expectedAnswer = BytesToHex(length, challenge);
    }

    // The request passes from one call to the other through m_SendBuffer, so no other message may
    // be framed between them.
    if (!BuildParameterRequest(challengeText, response) || !SendFramedMessage())
        return Fail("Send Message 1 Failed - " + LinkErrorSuffix());

    if (ReceiveMessage() < 1)
        return Fail("Wait Message 2 Failed - " + LinkErrorSuffix());

    COlmsReply parameterMessage;
    // The reply carries the merchant's passwords: its text is never shown.
    if (!parameterMessage.Parse(m_ReceiveBuffer))
        return Fail("Unable to Parse 2 - ");

    CParamReply reply;
    CParamMap fresh;
    // The result is only kept for now. The challenge answer and the service's own error are looked
    // at first, so a refusal by the service is reported as such and not as a parsing error.
    const bool parsed = reply.Parse(parameterMessage.GetBody(), fresh);

    // Without a key store the expected answer is empty, and an empty answer never matches.
    if (expectedAnswer.empty() || reply.GetChallengeAnswer() != expectedAnswer)
        return Fail("Parms: Challenge Verification Failed!");
    if (!reply.GetServiceError().empty())
        return Fail("Error(OLMS): " + reply.GetServiceError());
    if (!parsed)
        return Fail("Parameter Parsing Error: " + reply.GetParseError());

    // Storing comes last, so a reply refused by a check above never touches the stored parameters.
    CParamSettings settings;
    if (!settings.SetParamMap(fresh) || !g_ProtectedStore.SetParams(settings))
        return Fail("Unable to Store Param Settings!");
    return true;
}

bool COlmsClient::BuildParameterRequest(const std::string& challenge, const std::string& response)
{
    // Takes the last four characters, "5.05" from "TL 5.05". A tag shorter than four would wrap
    // the subtraction and make substr throw.
    const std::string version = std::string(kVersionTag).substr(std::string(kVersionTag).size() - 4);
    const std::string deviceId = g_RunMode.GetDeviceId();
    const std::string partNumber = g_DeploymentSettings.Get(kPartNumberSetting, kDefaultPartNumber);
    const std::string fs(1, kOlmsItemSeparator);

    std::string body;
    body += "REQ=ZENT_PARAMETERS" + fs;
    body += "AVER=" + version + fs;
    body += "CC=" + challenge + fs;
    body += "CR=" + response + fs;
    // An unusable device id leaves the value blank but keeps the item in the request.
    body += "DEVID=" + (CRunMode::IsUsableDeviceId(deviceId) ? deviceId : std::string()) + fs;
    body += "PART_NO=" + partNumber + fs;
    body += "MACHINE_ID=" + MachineId() + fs;
    body += "PVER=1" + fs;
    body += "PHVER=1" + fs;
    body += "SDT=" + CDateTimeValue().FormatCompact() + fs;

    // The challenge values would let a reader answer for the service.
    const std::string logged = ReplaceItemValue(ReplaceItemValue(body, "CC=", kMaskedValue), "CR=", kMaskedValue);
    // The request is an argument and not the format, so a percent sign in a setting is plain text.
    GetTrafficLog().Log("OLMS Parameter Request: %s", logged.c_str());

    return FrameMessage(body);
}

std::string COlmsClient::OutcomeLine(uint64_t elapsedMs) const
{
    // A success after 4999 ms gives no line and one after 5000 ms does; a failure gives one
    // whatever its time. 7300 ms reads "7.3 s".
    if (m_Success && elapsedMs < static_cast<uint64_t>(kOlmsSlowDownloadMs))
        return {};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(elapsedMs) / 1000.0);
    if (m_Success)
        return std::string("Parameter download took ") + seconds + "; the new parameters are stored.";
    const std::string why = GetLastErrorText().empty() ? std::string("no reason given") : GetLastErrorText();
    return std::string("Parameter download failed after ") + seconds + ": " + why;
}

// Works on the caller's object through a bare pointer, so the client must outlive the thread.
int DownloadParametersThread(COlmsClient* client)
{
    // Cleared first, so a client used again does not show an earlier success when this download
    // fails.
    client->SetSucceeded(false);
    if (client->DownloadParameters())
        client->SetSucceeded(true);
    return 0;
}
