#pragma once
// A scripted online configuration service on the scripted TLS host: it sends its
// challenge, checks the client's answer to it with the service key of the key
// settings (computed here on OpenSSL, never by the server's own crypto), answers
// the client's challenge and serves a parameter reply, then reads the client's
// closing message. Each case of the tests is a setting:
//
//     CTestOlms olms;
//     olms.Start();                                  // the correct exchange
//     olms.SetAnswer(CTestOlms::Answer::Wrong);      // a wrong challenge answer
//     olms.SetReplyBody([](const std::string& answer) { ... });   // a malformed reply
//     olms.SetSilent(true);                          // never says anything
//     olms.SetReplyDelayMs(3000);                    // a slow reply
//     olms.SetHeaderBlank(false);                    // "Content-Length:5" framing

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CScriptedTlsHost.h"
#include "CTestCertificates.h"

class CTestOlms {
public:
    // One item of a parameter reply: key and the whole "|"-separated value.
    struct Item {
        std::string key;
        std::string value;
    };
    enum class Answer { Correct, Wrong, Missing };

    // What one connection saw.
    struct Exchange {
        std::string request;          // the body of the client's request
        bool responseCorrect = false; // its "CR=" answered our challenge
        std::string closing;          // the body of the client's closing message
    };

    explicit CTestOlms(const CTestCertificate& certificate = CTestCertificates::Shared().Valid());
    ~CTestOlms();
    CTestOlms(const CTestOlms&) = delete;
    CTestOlms& operator=(const CTestOlms&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_Host.Port(); }
    CScriptedTlsHost& Host() { return m_Host; }

    // The thirteen items served (default: GoodItems()).
    void SetItems(const std::vector<Item>& items);
    void SetAnswer(Answer answer);
    // Token 5 of item "510"; empty: no such item.
    void SetServiceError(const std::string& text);
    // Replaces the whole reply body; given the correct answer to the client's challenge.
    void SetReplyBody(std::function<std::string(const std::string& answer)> body);
    // Replaces the whole framed reply message (for broken framing).
    void SetRawReply(const std::string& message);
    // The challenge in hex (default 32 characters).
    void SetChallenge(const std::string& hex);
    // Replaces the whole framed challenge message (for broken framing).
    void SetRawChallenge(const std::string& message);
    void SetSilent(bool silent);
    void SetReplyDelayMs(int delayMs);
    // Without the blank, the header reads "Content-Length:%d".
    void SetHeaderBlank(bool blank);

    // The exchanges so far, in connection order.
    std::vector<Exchange> Exchanges() const;
    bool WaitForExchanges(int count, int timeoutMs) const;

    // Thirteen valid parameters; the Rezar host and port as given.
    static std::vector<Item> GoodItems(const std::string& host = "localhost", int port = 50020);
    // The values of GoodItems() (token 5), by number.
    static std::vector<std::string> Values(const std::vector<Item>& items);
    // Items, then "500" with the answer (unless left out) and, when given, "510" with
    // the error; each closed by FS.
    static std::string BodyOf(const std::vector<Item>& items, const std::string& answer,
                              const std::string& serviceError = "", bool withAnswer = true);
    static std::string Frame(const std::string& body, bool blank = true);
    // The service key's RC4 of the hex bytes, as upper-case hex.
    static std::string Encrypt(const std::string& hex);

private:
    void Serve(CScriptedTlsConnection& connection);

    CScriptedTlsHost m_Host;
    mutable std::mutex m_Lock;
    std::vector<Item> m_Items;
    Answer m_Answer = Answer::Correct;
    std::string m_ServiceError;
    std::function<std::string(const std::string&)> m_ReplyBody;
    std::string m_RawReply;
    std::string m_Challenge = "00112233445566778899AABBCCDDEEFF";
    std::string m_RawChallenge;
    bool m_Silent = false;
    int m_ReplyDelayMs = 0;
    bool m_HeaderBlank = true;
    std::vector<Exchange> m_Exchanges;
};
