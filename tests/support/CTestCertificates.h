#pragma once
// Certificates made at test time (never committed): a test CA and server
// certificates that are valid, expired, for the wrong name, self-signed, or from
// a CA the client does not trust. Made once per test program.

#include <memory>
#include <openssl/types.h>
#include <string>
#include <vector>

struct CTestCertificate {
    std::shared_ptr<EVP_PKEY> m_Key;
    std::shared_ptr<X509> m_Certificate;

    std::string CertificatePem() const;
    std::string KeyPem() const;
};

class CTestCertificates {
public:
    // The shared set; the CA file lives in a private temporary folder.
    static const CTestCertificates& Shared();

    // PEM file of the test CA, for the client's "CA_FILE" setting.
    const std::string& CaFile() const { return m_CaFile; }
    const CTestCertificate& Ca() const { return m_Ca; }
    // Server certificates for "localhost" and 127.0.0.1.
    const CTestCertificate& Valid() const { return m_Valid; }
    const CTestCertificate& Expired() const { return m_Expired; }
    const CTestCertificate& SelfSigned() const { return m_SelfSigned; }
    const CTestCertificate& UntrustedIssuer() const { return m_UntrustedIssuer; }
    // Issued by the test CA for "wrong.example" only.
    const CTestCertificate& WrongName() const { return m_WrongName; }

    // A new CA (self-signed) or a server certificate issued by issuer (null:
    // self-signed), valid from notBeforeDays to notAfterDays relative to now, for
    // the DNS names and IP addresses given.
    static CTestCertificate MakeCa(const std::string& commonName);
    static CTestCertificate MakeServer(const CTestCertificate* issuer, const std::string& commonName,
                                       const std::vector<std::string>& dnsNames,
                                       const std::vector<std::string>& ipAddresses, int notBeforeDays,
                                       int notAfterDays);

    ~CTestCertificates();

private:
    CTestCertificates();

    std::string m_Folder;
    std::string m_CaFile;
    CTestCertificate m_Ca;
    CTestCertificate m_Valid;
    CTestCertificate m_Expired;
    CTestCertificate m_SelfSigned;
    CTestCertificate m_UntrustedIssuer;
    CTestCertificate m_WrongName;
};
