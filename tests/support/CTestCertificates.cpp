/*
 * Generates TLS test certificates in memory with OpenSSL: one meant to be accepted and several
 * that differ from it in one respect, such as dates, name or issuer. MakeCa and MakeServer take
 * the same path: make a key, fill in a certificate, set the issuer, add extensions and sign. The
 * constructor builds the whole set and writes the main CA's certificate to a folder of its own,
 * which the destructor removes. Shared hands out a single set for the process, so the keys are
 * generated once.
 */
#include "CTestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {

std::shared_ptr<EVP_PKEY> MakeKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        throw std::runtime_error("EC key generation failed");
    // EVP_PKEY_free as the deleter lets copies of the pointer share one key, freed with the last
    // of them.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The context supplies what some values are computed from: "hash" for the subject key identifier
// is taken from the certificate's public key, so that key must already be set.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        throw std::runtime_error("bad certificate extension " + value);
    // X509_add_ext stores a copy, so the extension made here still has to be freed. Position -1
    // appends it.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Fills in what CA and server certificates have in common. The issuer name and the signature are
// left to the caller.
std::shared_ptr<X509> NewCertificate(EVP_PKEY* key, const std::string& commonName, int notBeforeDays,
                                     int notAfterDays)
{
    std::shared_ptr<X509> certificate(X509_new(), X509_free);
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the encoded serial within 16 bytes, as DER would otherwise put a
    // zero byte in front to keep it positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Both limits are offsets from now in days, and negative ones lie in the past: -1 becomes
    // 86400 seconds ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(notBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(notAfterDays) * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

std::string ToPem(int (*write)(BIO*, void*), void* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory the BIO owns, so the text is copied before the BIO is
    // freed.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

} // namespace

std::string CTestCertificate::CertificatePem() const
{
    return ToPem([](BIO* bio, void* x) { return PEM_write_bio_X509(bio, static_cast<X509*>(x)); },
                 m_Certificate.get());
}

std::string CTestCertificate::KeyPem() const
{
    return ToPem([](BIO* bio, void* k) {
        // No cipher and no passphrase are given, so the key is written unencrypted.
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
    }, m_Key.get());
}

CTestCertificate CTestCertificates::MakeCa(const std::string& commonName)
{
    CTestCertificate ca;
    ca.m_Key = MakeKey();
    ca.m_Certificate = NewCertificate(ca.m_Key.get(), commonName, -1, 3650);
    // A root names itself as issuer and is signed below with its own key.
    X509_set_issuer_name(ca.m_Certificate.get(), X509_get_subject_name(ca.m_Certificate.get()));
    AddExtension(ca.m_Certificate.get(), ca.m_Certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.m_Certificate.get(), ca.m_Certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.m_Certificate.get(), ca.m_Certificate.get(), NID_subject_key_identifier, "hash");
    // The signature covers names, dates and extensions, so signing has to come last; a later
    // change would invalidate it.
    X509_sign(ca.m_Certificate.get(), ca.m_Key.get(), EVP_sha256());
    return ca;
}

// A null issuer makes the certificate self-signed: its own subject becomes the issuer name and its
// own key signs.
CTestCertificate CTestCertificates::MakeServer(const CTestCertificate* issuer, const std::string& commonName,
                                               const std::vector<std::string>& dnsNames,
                                               const std::vector<std::string>& ipAddresses, int notBeforeDays,
                                               int notAfterDays)
{
    CTestCertificate leaf;
    leaf.m_Key = MakeKey();
    leaf.m_Certificate = NewCertificate(leaf.m_Key.get(), commonName, notBeforeDays, notAfterDays);
    X509* issuerCertificate = issuer != nullptr ? issuer->m_Certificate.get() : leaf.m_Certificate.get();
    X509_set_issuer_name(leaf.m_Certificate.get(), X509_get_subject_name(issuerCertificate));
    std::string names;
    for (const std::string& dns : dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    AddExtension(leaf.m_Certificate.get(), issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(leaf.m_Certificate.get(), issuerCertificate, NID_ext_key_usage, "serverAuth");
    if (!names.empty())
        AddExtension(leaf.m_Certificate.get(), issuerCertificate, NID_subject_alt_name, names);
    EVP_PKEY* signer = issuer != nullptr ? issuer->m_Key.get() : leaf.m_Key.get();
    X509_sign(leaf.m_Certificate.get(), signer, EVP_sha256());
    return leaf;
}

CTestCertificates::CTestCertificates()
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char folder[] = "/tmp/kvt-certs-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("cannot make the certificate folder");
    m_Folder = folder;
    m_CaFile = m_Folder + "/ca.pem";

    m_Ca = MakeCa("Corvanta Test CA");
    const std::vector<std::string> localNames = {"localhost"};
    const std::vector<std::string> localIps = {"127.0.0.1"};
    m_Valid = MakeServer(&m_Ca, "localhost", localNames, localIps, -1, 365);
    // Valid from 30 days ago until yesterday. Names and issuer equal those of m_Valid, so the
    // dates alone are at fault.
    m_Expired = MakeServer(&m_Ca, "localhost", localNames, localIps, -30, -1);
    m_WrongName = MakeServer(&m_Ca, "wrong.example", {"wrong.example"}, {}, -1, 365);
    m_SelfSigned = MakeServer(nullptr, "localhost", localNames, localIps, -1, 365);
    // This CA is not written to the CA file, so a client that trusts just that file cannot build a
    // chain for the certificate it signs.
    const CTestCertificate otherCa = MakeCa("Untrusted Test CA");
    m_UntrustedIssuer = MakeServer(&otherCa, "localhost", localNames, localIps, -1, 365);

    std::ofstream out(m_CaFile);
    out << m_Ca.CertificatePem();
    if (!out)
        throw std::runtime_error("cannot write the CA file");
}

CTestCertificates::~CTestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_Folder, ignored);
}

const CTestCertificates& CTestCertificates::Shared()
{
    // Built on the first call, which C++ makes safe between threads, and destroyed at normal
    // program exit, when the folder goes too.
    static const CTestCertificates certificates;
    return certificates;
}
