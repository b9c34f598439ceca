/*
 * Runs two TLS link classes against a scripted local host that presents good and bad certificates,
 * and checks both the verdict and the exact error text. One table of certificates serves both
 * links. CRezarLink finishes its handshake first and judges in a separate call that a constructor
 * flag can switch off, whereas COlmsLink judges inside Connect. A last test checks the mapping
 * from status code to text directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "TlsTestFixture.h"
#include "server/net/COlmsLink.h"
#include "server/net/CRezarLink.h"

namespace {

// The texts are compared whole, so the status code, its lower-case hex digits and the wording are
// all fixed here. They stand before kCases because its entries copy them during static
// initialisation, which runs top to bottom within a file.
const std::string kExpired =
    "VerifyCertificateChain Failed (F) - Error = 0x800b0101 more: SSL Certificate is Expired.";
const std::string kWrongName =
    "VerifyCertificateChain Failed (F) - Error = 0x800b010f more: SSL Certificate Common Name Does Not Match.";
const std::string kUntrusted =
    "VerifyCertificateChain Failed (F) - Error = 0x800b0109 more: SSL Certificate - Untrusted Root";

struct CertificateCase {
    const char* name;
    // A pointer to the accessor, not a certificate: the table can then be built at static
    // initialisation without touching CTestCertificates::Shared(), which is first called inside
    // the tests.
    const CTestCertificate& (CTestCertificates::*certificate)() const;
    const char* target;
    std::string text;   // empty: the certificate passes
};

// The name check has to handle host names and addresses alike, so the valid and the wrong-name
// certificate are each tried with localhost and with 127.0.0.1.
const CertificateCase kCases[] = {
    {"valid", &CTestCertificates::Valid, "localhost", ""},
    {"valid, address target", &CTestCertificates::Valid, "127.0.0.1", ""},
    {"expired", &CTestCertificates::Expired, "localhost", kExpired},
    {"wrong name", &CTestCertificates::WrongName, "localhost", kWrongName},
    {"wrong address", &CTestCertificates::WrongName, "127.0.0.1", kWrongName},
    {"self-signed", &CTestCertificates::SelfSigned, "localhost", kUntrusted},
    {"untrusted root", &CTestCertificates::UntrustedIssuer, "localhost", kUntrusted},
};

// The host answers whatever it gets, so a message that went out shows up in
// Received.
const CScriptedTlsHost::Script kEcho = [](CScriptedTlsConnection& c) {
    if (c.ReadRequest(5000, false))
        c.Send(c.Received());
};

class CertificateCheckTest : public TlsLinkFixture {};

TEST_F(CertificateCheckTest, RezarLinkJudgesTheCertificateWhenAsked)
{
    for (const CertificateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const CTestCertificate& certificate = (CTestCertificates::Shared().*c.certificate)();
        for (const bool verify : {true, false}) {
            SCOPED_TRACE(verify ? "verify on" : "verify off");
            // A fresh host per round, so that connection 0 and the finished count of 1 below refer
            // to this round's connection.
            CScriptedTlsHost host(certificate);
            ASSERT_TRUE(host.Start(kEcho));
            CRezarLink link(m_Provider.GetCredential(), verify);
            ASSERT_TRUE(link.Connect(c.target, host.Port(), 5000)) << link.GetLastErrorText();
            ASSERT_TRUE(link.StartHandshake()) << link.GetLastErrorText();
            ASSERT_TRUE(link.SetContextSizes()) << link.GetLastErrorText();
            // With verification off even an expired certificate must pass; with it on, an empty
            // expected text marks a pass.
            const bool passes = !verify || c.text.empty();
            EXPECT_EQ(link.VerifyServerCertificate(), passes);
            if (!passes) {
                EXPECT_EQ(link.GetLastErrorText(), c.text);
            }
            link.Disconnect();
            link.CloseConnection();
            // The script has to be over before its record is read. The close notify is expected
            // after a rejected certificate as well.
            ASSERT_TRUE(host.WaitForFinished(1, 5000));
            EXPECT_TRUE(host.PeerSentCloseNotify(0));
        }
    }
}

TEST_F(CertificateCheckTest, OlmsLinkAlwaysJudgesTheCertificate)
{
    for (const CertificateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CScriptedTlsHost host((CTestCertificates::Shared().*c.certificate)());
        ASSERT_TRUE(host.Start(kEcho));
        COlmsLink link(m_Provider.GetCredential());
        const bool passes = c.text.empty();
        // A bad certificate makes Connect itself fail and leaves the link closed, so there is no
        // moment at which a caller could send over it.
        ASSERT_EQ(link.Connect(c.target, host.Port(), 5000), passes) << link.GetLastErrorText();
        EXPECT_EQ(link.IsOpen(), passes);
        if (passes) {
            ASSERT_TRUE(link.EncryptAndSend("ping", 4)) << link.GetLastErrorText();
            std::string text;
            int length = 0;
            EXPECT_EQ(link.ReceiveAndDecrypt(length, text, 5000), net::kReceiveComplete);
            EXPECT_EQ(text, "ping");
        } else {
            EXPECT_EQ(link.GetLastErrorText(), c.text);
            EXPECT_FALSE(link.IsConnected());
        }
        link.Disconnect();
        ASSERT_TRUE(host.WaitForFinished(1, 5000));
        // The echo host records what reaches it, so an empty string here shows that no message
        // went out to a rejected host.
        EXPECT_EQ(host.Received(0), passes ? "ping" : "");
    }
}

TEST(CertificateErrorTextTest, StatusesReadAsTheirTexts)
{
    const struct {
        uint32_t status;
        const char* text;
    } cases[] = {
        {0x800B0101u, "SSL Certificate is Expired."},
        {0x800B0109u, "SSL Certificate - Untrusted Root"},
        {0x800B010Cu, "SSL Certificate Has Been Revoked."},
        {0x800B010Fu, "SSL Certificate Common Name Does Not Match."},
        {0x800B0110u, "CERT_E_WRONG_USAGE"},
        {0x800B0100u, "CERT_E_UNKNOWN"},
    };
    // Both links' error texts end in these strings. 0x800B0100 is expected to read as
    // CERT_E_UNKNOWN.
    for (const auto& c : cases) {
        std::string text;
        CRezarLink::CertificateErrorText(c.status, text);
        EXPECT_EQ(text, c.text) << std::hex << c.status;
    }
}

} // namespace
