/*
 * Gives the TLS code and its callers fixed numbers to compare and print: signed status values,
 * unsigned certificate values and the small results of ReceiveAndDecrypt.
 */
#pragma once
// Status values of the security-support interface that the links print and branch
// on; the OpenSSL engine under the links reports in these terms.

#include <cstdint>

namespace net {

inline constexpr int32_t kSecEOk = 0;
inline constexpr int32_t kSecIContinueNeeded = 0x00090312;
inline constexpr int32_t kSecIContextExpired = 0x00090317;
inline constexpr int32_t kSecIRenegotiate = 0x00090321;
// The cast keeps the bit pattern but makes the value negative, so a test for status < 0 separates
// the kSecE errors from the positive kSecI values: 0x80090318 is negative, 0x00090312 is not.
inline constexpr int32_t kSecEInvalidHandle = static_cast<int32_t>(0x80090301u);
inline constexpr int32_t kSecEUnsupportedFunction = static_cast<int32_t>(0x80090302u);
inline constexpr int32_t kSecEInternalError = static_cast<int32_t>(0x80090304u);
inline constexpr int32_t kSecENoCredentials = static_cast<int32_t>(0x8009030Eu);
inline constexpr int32_t kSecEIncompleteMessage = static_cast<int32_t>(0x80090318u);
inline constexpr int32_t kSecEIllegalMessage = static_cast<int32_t>(0x80090326u);
inline constexpr int32_t kSecEDecryptFailure = static_cast<int32_t>(0x80090330u);

// Certificate chain policy errors.
inline constexpr uint32_t kCertEExpired = 0x800B0101u;
// These stay unsigned like the result of CTlsChannel::CertificateStatus, so a test for < 0 would
// not find them; compare for equality.
inline constexpr uint32_t kCertERole = 0x800B0103u;
inline constexpr uint32_t kCertEPathLenConst = 0x800B0104u;
inline constexpr uint32_t kCertECritical = 0x800B0105u;
inline constexpr uint32_t kCertEMalformed = 0x800B0108u;
inline constexpr uint32_t kCertEUntrustedRoot = 0x800B0109u;
inline constexpr uint32_t kCertEChaining = 0x800B010Au;
inline constexpr uint32_t kTrustEFail = 0x800B010Bu;
inline constexpr uint32_t kCertERevoked = 0x800B010Cu;
inline constexpr uint32_t kCertERevocationFailure = 0x800B010Eu;
inline constexpr uint32_t kCertECnNoMatch = 0x800B010Fu;
inline constexpr uint32_t kCertEWrongUsage = 0x800B0110u;

// Results of ReceiveAndDecrypt.
enum ReceiveAndDecryptResult {
    // Also returned for bytes collected before a close or a time-out, so 0 alone does not prove
    // that the reply is whole.
    kReceiveComplete = 0,
    kReceiveNoSocket = 1,
    kReceiveFailed = 2,
    kReceiveTimeout = 3,
    kReceiveEndOfSession = 4,
    kReceiveRenegotiateFailed = 5,
    kReceiveDecryptFailed = 6,
};

} // namespace net
