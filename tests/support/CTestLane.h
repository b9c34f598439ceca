#pragma once
// A POS lane for tests: it speaks the lane's side of the protocol over a real socket
// with its own crypto (CTestLaneCrypto, straight on OpenSSL), never the server's.
// It reads the greeting, proves itself with the login key, sends its own challenge and
// checks the server's answer, wraps a fresh RC4 session key for every request as a
// SIMPLEBLOB for the server's public key, encrypts requests and decrypts responses.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/CTestLaneCrypto.h"
#include "tests/support/CTestTcpClient.h"

// One client frame: FS, flag, "00", STX, text, ETX.
struct CLaneFrame {
    bool valid = false;
    char flag = 0;
    std::string text;
};

class CTestLane {
public:
    struct LoginOptions {
        std::string prefix = "KVTClientX";
        bool withAnswer = true;
        // Replaces the computed answer hex when not empty.
        std::string answerHex;
        bool lowerCaseAnswer = false;
        bool withClientChallenge = true;
        // Replaces the lane's random 16-byte challenge when not empty.
        std::string clientChallengeHex;
        // Written just before the ETX.
        std::string password;
    };

    CTestLane() = default;

    bool Connect(unsigned short port, const std::string& source = "");
    CTestTcpClient& Socket() { return m_Socket; }

    // Reads and checks the greeting frame; keeps the server's public key text and
    // challenge. false when it is not a well-formed greeting.
    bool ReadGreeting(int timeoutMs = 5000);
    const std::string& GreetingFrame() const { return m_GreetingFrame; }
    const std::string& ServerChallengeHex() const { return m_ServerChallengeHex; }

    // The login message for the greeting read last.
    std::string BuildLogin(const LoginOptions& options);
    // RC4 of the server's challenge with the login key, as upper-case hex.
    std::string ChallengeAnswerHex() const;
    const std::string& ClientChallengeHex() const { return m_ClientChallengeHex; }
    // The server's answer to the lane's own challenge, as the lane computes it.
    std::string ExpectedServerAnswerHex() const;

    // Greeting, login and a checked "Login Verified." reply with the right answer.
    // On false, Error() says what went wrong.
    bool LogIn(const std::string& password = "", int timeoutMs = 5000);
    const std::string& Error() const { return m_Error; }

    // header FS '2' "00" STX 0x11 blob-hex 0x12 payload-hex ETX, with a fresh session key.
    std::string EncryptedRequest(const std::string& header, const std::string& plaintext);
    // header FS 'A' "00" STX ETX.
    static std::string CancelRequest(const std::string& header);
    bool Send(const std::string& bytes) { return m_Socket.Send(bytes); }

    // The next whole frame; invalid when none came in time.
    CLaneFrame NextFrame(int timeoutMs = 5000);
    static CLaneFrame ParseFrame(const std::string& frame);
    // Decrypts an encrypted response ('2' frame) with whichever of this lane's session
    // keys yields an XML document, newest first; empty when none does. key gets the
    // number of that key (0 for the first request's).
    std::string DecryptResponse(const CLaneFrame& frame, std::size_t* key = nullptr) const;
    // The text of the first <tag>...</tag> in a document; empty when absent.
    static std::string Element(const std::string& document, const std::string& tag);

    // A full prepaid balance request with the given account, valid for the server.
    static std::string BalanceRequestText(const std::string& acctNo = "6000111122223333");

private:
    CTestTcpClient m_Socket;
    std::unique_ptr<CTestLaneCrypto> m_LoginCrypto;
    std::vector<std::unique_ptr<CTestLaneCrypto>> m_SessionCrypto;
    std::string m_GreetingFrame;
    std::string m_PublicKeyText;
    std::string m_ServerChallengeHex;
    std::string m_ClientChallengeHex;
    std::string m_Error;
};
