#include "server/engine/CTransactionRecord.h"

#include <map>
#include <string_view>
#include <vector>

#include "server/common/CommonText.h"
#include "server/common/SplitHelpers.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/engine/CCmdResponseBuilder.h"
#include "server/engine/CardMasks.h"
#include "server/engine/StatusCodes.h"
#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"
#include "server/log/ControlBytes.h"
#include "server/log/LogMasking.h"

CTransactionRecord::CTransactionRecord()
    : m_TranCodeName(TranCodeName(TranCodeNone))
{
}

std::string CTransactionRecord::GetSentTimeText() const
{
    std::tm local {};
    const std::time_t sent = m_SentTime;
    if (localtime_r(&sent, &local) == nullptr)
        return "";
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Empties what a host exchange leaves behind but keeps the lane's fields, the TranCode and the
// amounts, so a host message can still be built from the record afterwards.
void CTransactionRecord::ClearRezarGroup()
{
    m_Approved = false;
    m_Captured = false;
    m_RezarRequest.clear();
    m_RezarReply.clear();
    m_HostAuthCode.clear();
    m_HostRefNo.clear();
    m_ErrorText.clear();
    m_TextResponse.clear();
    m_CVVResult.clear();
    m_AVSResult.clear();
    m_Balance.clear();
    m_PrePaidExp.clear();
    m_PointsBalance.clear();
    m_LoyaltyExp.clear();
    m_AcqRefData.clear();
}

namespace {

// Null means the item is absent, which callers treat differently from an empty value. The pointer
// leads into the map, so it holds only while that entry stays in place.
const std::string* Find(const CItemMap& items, const char* key)
{
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
}

bool IsDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A required item of decimal digits; the empty value passes.
bool ReadDigits(const CItemMap& items, const char* key, std::string& value)
{
    const std::string* item = Find(items, key);
    if (item == nullptr)
        return false;
    value = *item;
    return IsDigits(value);
}

// Tests an amount for being above zero without converting it: one digit from 1 to 9 is enough, so
// "000" fails and "050" passes.
bool HasACent(const std::string& cents)
{
    for (char c : cents)
        if (c >= '1' && c <= '9')
            return true;
    return false;
}

// The table's m_NeedsAuthCode flag is what makes a code a void here; the same flag makes
// BuildPrePaidRequest append the AuthCode. A code without a table entry is not a void.
bool IsVoid(int tranCode)
{
    const CTranCodeEntry* entry = FindTranCode(tranCode);
    return entry != nullptr && entry->m_NeedsAuthCode;
}

// Card and expiry, shared by both products. Returns the refusal's status, 0 when the
// card passes.
int ReadCard(const CItemMap& items, bool& swiped, std::string& account, std::string& expiry)
{
    // Track2 wins when both items are present. swiped is set only on this path and never cleared
    // here, so the validators set m_Swiped to false before they call.
    if (const std::string* track2 = Find(items, "Track2")) {
        swiped = true;
        account = *track2;
    } else if (const std::string* acctNo = Find(items, "AcctNo")) {
        account = *acctNo;
    } else {
        return kStatusFieldAccountNumber;
    }

    expiry.clear();
    if (swiped) {
        // The track's expiry after the '=' is not taken; the host gets the account only.
        account = account.substr(0, account.find('='));
    } else if (const std::string* expDate = Find(items, "ExpDate")) {
        // ExpDate may be missing, which leaves the expiry empty, but one that is present must have
        // exactly four characters, so an empty ExpDate item is refused.
        expiry = *expDate;
        if (expiry.size() != 4)
            return kStatusFieldExpirationDate;
    }

    // Measured after the track was cut at its '=', so the limits of 4 and 22 apply to the account
    // alone. The account becomes a field of the host message, where a control byte could be taken
    // for a separator.
    if (account.size() < 4 || account.size() > 22 || HasControlByte(account))
        return kStatusFieldAccountNumber;
    return 0;
}

// A void must carry the AuthCode of the transaction it voids; its first 12
// characters go to the host.
int ReadAuthCode(const CItemMap& items, int tranCode, std::string& authCode)
{
    const std::string* item = Find(items, "AuthCode");
    if (item == nullptr)
        return IsVoid(tranCode) ? kStatusFieldAuthCode : 0;
    // The cut comes before the check, so only the characters that can reach the host are tested.
    // The check applies to any request that carries an AuthCode, not just to voids.
    authCode = item->substr(0, 12);
    return HasControlByte(authCode) ? kStatusFieldAuthCode : 0;
}

} // namespace

// The last step of both validators. m_TranCode is set only once the AuthCode has passed too,
// because ParseRequest takes a TranCode that is still TranCodeNone as the sign of a refusal;
// setting it earlier would let a refused request through as parsed.
bool CTransactionRecord::AcceptCard(const CItemMap& items, int tranCode, const std::string& account,
                                    const std::string& expiry, const char* cardType)
{
    m_AcctNo = account;
    m_ExpDate = expiry;
    m_HostAcctNo = account;

    if (int refusal = ReadAuthCode(items, tranCode, m_AuthCode)) {
        m_Status = refusal;
        return false;
    }

    m_TranCode = tranCode;
    m_TranCodeName = TranCodeName(tranCode);
    m_CardType = cardType;
    return true;
}

bool CTransactionRecord::ValidatePrePaid(const CItemMap& items)
{
    m_Swiped = false;

    const std::string* word = Find(items, "TranCode");
    const int tranCode = word ? TranCodeFromWord("PrePaid", *word) : TranCodeNone;
    if (tranCode == TranCodeNone) {
        m_Status = kStatusFieldTranCode;
        return false;
    }

    std::string account, expiry;
    if (int refusal = ReadCard(items, m_Swiped, account, expiry)) {
        m_Status = refusal;
        return false;
    }

    if (const std::string* purchase = Find(items, "Purchase")) {
        if (!IsValidAmountText(*purchase)) {
            m_Status = kStatusFieldPurchaseAmount;
            return false;
        }
        m_Purchase = NormaliseAmount(*purchase);
        m_Authorize = m_Purchase;
        // A balance inquiry may carry a zero Purchase, or none at all, in which case zero is
        // filled in below. Every other prepaid code needs an amount above zero.
        if (tranCode != TranCodePrePaidBalance && !HasACent(m_Authorize)) {
            m_Status = kStatusFieldAuthAmount;
            return false;
        }
    } else if (tranCode == TranCodePrePaidBalance) {
        m_Purchase = NormaliseAmount("0.00");
        m_Authorize = m_Purchase;
    } else {
        m_Status = kStatusFieldPurchaseAmount;
        return false;
    }

    return AcceptCard(items, tranCode, account, expiry, "PrePaid");
}

bool CTransactionRecord::ValidateLoyalty(const CItemMap& items)
{
    m_Swiped = false;

    const std::string* word = Find(items, "TranCode");
    const int tranCode = word ? TranCodeFromWord("Loyalty", *word) : TranCodeNone;
    if (tranCode == TranCodeNone) {
        m_Status = kStatusFieldTranCode;
        return false;
    }

    const std::string* format = Find(items, "Format");
    if (format == nullptr || (*format != "1" && *format != "2")) {
        m_Status = kStatusFieldFormat;
        return false;
    }
    m_Format = *format;

    std::string account, expiry;
    if (int refusal = ReadCard(items, m_Swiped, account, expiry)) {
        m_Status = refusal;
        return false;
    }

    // Unlike in ValidatePrePaid, Purchase is required for every loyalty code, the balance
    // included, and may be zero.
    const std::string* purchase = Find(items, "Purchase");
    if (purchase == nullptr || !IsValidAmountText(*purchase)) {
        m_Status = kStatusFieldPurchaseAmount;
        return false;
    }
    m_Purchase = NormaliseAmount(*purchase);
    m_Authorize = m_Purchase;

    if (!ReadDigits(items, "Points", m_Points)) {
        m_Status = kStatusFieldPoints;
        return false;
    }
    if (!ReadDigits(items, "Units", m_Units)) {
        m_Status = kStatusFieldUnits;
        return false;
    }

    const std::string* price = Find(items, "Price");
    if (price == nullptr || !IsValidAmountText(*price)) {
        m_Status = kStatusFieldPrice;
        return false;
    }
    m_Price = NormaliseAmount(*price);

    const std::string* promoID = Find(items, "PromoID");
    if (promoID == nullptr) {
        m_Status = kStatusFieldPromoId;
        return false;
    }
    m_PromoID = *promoID;
    // PromoID need not be numeric, but it can go into the host message, so control bytes are
    // refused as they are in the account.
    if (HasControlByte(m_PromoID)) {
        m_Status = kStatusFieldPromoId;
        return false;
    }

    // The lane's Purchase had to be present and valid, yet a balance moves no money: both amounts
    // are set to zero so that the reply does not show the lane's figure.
    if (tranCode == TranCodeLoyaltyBalance) {
        m_Purchase = NormaliseAmount("0.00");
        m_Authorize = m_Purchase;
    }

    return AcceptCard(items, tranCode, account, expiry, "Loyalty");
}

// ---- request envelope and common items

namespace {

// Lane text is capped far below INT_MAX, so the clamping helpers' int positions hold.
std::string LastChars(const std::string& text, int count)
{
    // "12345" with a count of 2 starts at 3 and gives "45". A text shorter than the count gives a
    // negative start, which the helper must clamp so that the whole text is kept.
    return SafeMidFrom(text, static_cast<int>(text.size()) - count);
}

std::string FirstChars(const std::string& text, int count)
{
    return SafeMid(text, 0, count);
}

bool BlobToBytes(const std::string& blob, std::vector<unsigned char>& bytes)
{
    // An empty blob is a failure here, whereas TranslateHexStringToByteArray accepts empty text:
    // without a blob there is no key to import, for the request or for the reply.
    if (blob.empty() || blob.size() % 2 != 0)
        return false;
    bytes.resize(blob.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = HexPairToByte(blob.data() + 2 * i);
    return true;
}

} // namespace

void CTransactionRecord::SetRequest(const std::string& requestText)
{
    m_RequestText = requestText;
    UnwrapEnvelope();
    ParseRequest();
}

void CTransactionRecord::UnwrapEnvelope()
{
    // Stands unless a case below sets a more exact status. The early returns leave m_Mode
    // untouched; when a separator is missing the whole text serves as the header, which the
    // replies echo as UserTraceData.
    m_Status = kStatusUnrecognizedFormat;
    const size_t p = m_RequestText.find(kFS);
    if (p == std::string::npos) {
        m_Header = m_RequestText;
        return;
    }
    m_Header = m_RequestText.substr(0, p);
    const size_t s = m_RequestText.find(kSTX);
    if (s == std::string::npos) {
        m_Header = m_RequestText;
        return;
    }
    // With the header "0042" the FS is at p = 4 and the format character at 5, so the text must
    // hold at least 7 characters: the format character and one more after it.
    if (m_RequestText.size() < p + 3)
        return;

    switch (m_RequestText[p + 1]) {
    case '2': {
        m_Mode = ModeParsedRequest;
        // The payload is taken from just after the STX once the blob is cut out, which
        // only reads right when the blob follows the STX.
        const size_t blobStart = m_RequestText.find(kKeyBlobOpen);
        if (!ExtractKeyBlob(m_RequestText) || blobStart < s) {
            m_Mode = ModeErrorReply;
            m_Status = kStatusDecryptFailed;
            return;
        }
        const std::string payload = SafeMidFrom(m_RequestText, static_cast<int>(s) + 1);
        std::string plaintext;
        if (!DecryptPayload(payload, plaintext)) {
            m_Mode = ModeErrorReply;
            m_Status = kStatusDecryptFailed;
            return;
        }
        // The lane's text is a C string: whatever follows its first NUL (a terminator
        // that was encrypted with it) is not part of the request.
        m_RequestText = plaintext.substr(0, plaintext.find('\0'));
        break;
    }
    case 'A':
        // A cancel is neither decrypted nor parsed: ParseRequest skips this mode, and
        // FinishResponse hands out m_ResponseText as it stands.
        m_Mode = ModeCancelRequest;
        break;
    case '0':
        m_Status = kStatusClearText;
        m_Mode = ModeErrorReply;
        break;
    case '1':
        m_Status = kStatusOldClient;
        m_Mode = ModeErrorReply;
        break;
    case 'E':
        m_Status = kStatusWeakEncryption;
        m_Mode = ModeErrorReply;
        break;
    default:
        m_Mode = ModeErrorReply;
        break;
    }
}

// Moves the key blob out of the text into m_KeyBlob, without its two marks. With the marks at 10
// and 43 the blob is the 32 characters from 11, and 34 characters are erased. On failure the text
// is unchanged and m_KeyBlob is empty, so a blob of an earlier request cannot be used by mistake.
bool CTransactionRecord::ExtractKeyBlob(std::string& text)
{
    m_KeyBlob.clear();
    const size_t a = text.find(kKeyBlobOpen);
    if (a == std::string::npos)
        return false;
    const size_t b = text.find(kKeyBlobClose, a);
    if (b == std::string::npos)
        return false;
    m_KeyBlob = text.substr(a + 1, b - a - 1);
    text.erase(a, b - a + 1);
    return true;
}

bool CTransactionRecord::DecryptPayload(const std::string& payloadHex, std::string& plaintext)
{
    std::vector<unsigned char> blob;
    if (!BlobToBytes(m_KeyBlob, blob))
        return false;
    // Dropped before the import, so that a failed one does not leave the key of an earlier request
    // in the record. On success the store hands out the new key, which EncryptResponse uses for
    // the reply.
    m_SessionKey.reset();
    return g_CryptoKeyStore.ImportKeyAndDecrypt(blob.data(), blob.size(), payloadHex, plaintext, &m_SessionKey);
}

void CTransactionRecord::ParseRequest()
{
    if (m_Mode != ModeParsedRequest)
        return;
    ParseFields();
    // ParseFields returns nothing; a refusal shows in the TranCode that was not set. m_Status
    // cannot serve as the test, since ParseFields presets it to an error and does not clear it on
    // success.
    if (m_TranCode == TranCodeNone)
        m_Mode = ModeErrorReply;
}

void CTransactionRecord::ParseFields()
{
    m_Status = kStatusInvalidCommandFormat;

    CItemMap items;
    const std::string_view text = m_RequestText;
    size_t start = 0;
    // The bound includes text.size(), so an empty piece after a final FS is visited as well; the
    // last piece moves start past the end and stops the loop. A piece without '=' is ignored, a
    // repeated key keeps its last value, and only the first '=' splits, so "MerchantID=123=7"
    // gives the value "123=7".
    while (start <= text.size()) {
        size_t end = text.find(kFS, start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            items.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        start = end + 1;
    }
    auto find = [&items](const char* key) { return Find(items, key); };

    const std::string* tstream = find("TStream");
    if (!tstream) {
        m_Status = kStatusTStreamTypeMissing;
        return;
    }
    if (*tstream != "Transaction") {
        m_Status = kStatusFieldTStreamType;
        return;
    }
    m_TStream = *tstream;

    // From here on overlong values are shortened, not refused. Some keep their end and others
    // their start: TerminalID "0012" becomes "12", while a Name keeps its first 30 characters.
    if (const std::string* v = find("TerminalID"))
        m_TerminalID = LastChars(*v, 2);
    if (const std::string* v = find("Name"))
        m_Name = FirstChars(*v, 30);

    const std::string* merchant = find("MerchantID");
    if (!merchant) {
        m_Status = kStatusMerchantIdMissing;
        return;
    }
    // The value may carry a suffix after one or more '=': "4455=12" and "4455==12" both give
    // "4455" and "12", and "4455=" gives an empty suffix.
    const size_t eq = merchant->find('=');
    if (eq == std::string::npos) {
        m_MerchantID = *merchant;
        m_MerchantIDSuffix.clear();
    } else {
        m_MerchantID = merchant->substr(0, eq);
        const size_t suffix = merchant->find_first_not_of('=', eq);
        m_MerchantIDSuffix = suffix == std::string::npos ? std::string() : merchant->substr(suffix);
    }

    if (const std::string* v = find("OperatorID"))
        m_OperatorID = LastChars(*v, 20);
    if (const std::string* v = find("ShiftID"))
        m_ShiftID = FirstChars(*v, 20);
    if (const std::string* v = find("TerminalName"))
        m_TerminalName = FirstChars(*v, 20);
    if (const std::string* v = find("Signature"))
        m_Signature = FirstChars(*v, 2048);
    if (const std::string* v = find("Memo"))
        m_Memo = FirstChars(*v, 20);
    const std::string* duplicate = find("Duplicate");
    m_DuplicateOverride = duplicate && *duplicate == "Override";

    const std::string* tranType = find("TranType");
    if (!tranType) {
        m_Status = kStatusFieldTransactionType;
        return;
    }
    const std::string* invoice = find("InvoiceNo");
    if (!invoice) {
        m_Status = kStatusInvoiceMissing;
        return;
    }
    m_InvoiceNo = LastChars(*invoice, 12);
    const std::string* refNo = find("RefNo");
    if (!refNo) {
        m_Status = kStatusReferenceMissing;
        return;
    }
    // The RefNo travels in the host message, where a control byte could add fields.
    if (HasControlByte(*refNo)) {
        m_Status = kStatusFieldReferenceNumber;
        return;
    }
    m_RefNo = LastChars(*refNo, 16);

    // The validators' results can be ignored: they have put a refusal into m_Status and left
    // m_TranCode alone, which is where ParseRequest looks.
    if (*tranType == "PrePaid")
        ValidatePrePaid(items);
    else if (*tranType == "Loyalty")
        ValidateLoyalty(items);
    else
        m_Status = kStatusFieldTransactionType;
}

// ---- replies to the lane

void CTransactionRecord::BuildErrorReply(std::string& out)
{
    // The mode must already be ModeErrorReply for this document to go out. In ModeParsedRequest
    // FinishResponse ignores it and builds the reply from the record's fields.
    const std::string text = ErrorReplyText(m_Status, m_ErrorText);
    CCmdResponseBuilder builder;
    const std::string document = builder.BuildDocument(m_Status, "E", text, m_Header);
    FinishResponse(out, document);
}

std::string CTransactionRecord::BuildResponseDocument() const
{
    CCmdResponseBuilder builder;
    // Set before BuildFragment, which writes the origin but does not change it. The return code is
    // 0 for a decline as well; the letter, and so CmdStatus, is what tells the two apart.
    builder.m_ResponseOrigin = "Processor";
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n" +
           builder.BuildFragment(0, m_Approved ? "A" : "D", m_TextResponse, m_Header) +
           BuildTranResponse() + "</RStream>\r\n";
}

std::string CTransactionRecord::BuildTranResponse() const
{
    std::string out = "\t<TranResponse>\r\n";
    auto line = [&out](const char* indent, const char* tag, const std::string& value) {
        out += indent;
        out += '<';
        out += tag;
        out += '>';
        out += value;
        out += "</";
        out += tag;
        out += ">\r\n";
    };
    // Most elements are left out when their value is empty, so the lane sees only what the request
    // or the host supplied. The order of the calls below is the order of the elements.
    auto lineIfSet = [&line](const char* tag, const std::string& value) {
        if (!value.empty())
            line("\t\t", tag, value);
    };

    lineIfSet("MerchantID", m_MerchantID);
    lineIfSet("TerminalID", m_TerminalID);
    if (!m_AcctNo.empty())
        line("\t\t", "AcctNo", MaskAccount(m_AcctNo));
    if (!m_ExpDate.empty())
        line("\t\t", "ExpDate", MaskExpDate(m_ExpDate));
    lineIfSet("CardType", m_CardType);
    if (!m_TranCodeName.empty())
        line("\t\t", "TranCode", m_TranCode == TranCodeReversal ? std::string("Reversal") : m_TranCodeName);
    lineIfSet("AuthCode", m_HostAuthCode);
    // An approved balance inquiry reads NotCaptured, because ParseHostReply sets m_Captured only
    // for codes other than the two balances.
    if (m_Approved)
        line("\t\t", "CaptureStatus", m_Captured ? "Captured" : "NotCaptured");
    // Written even when empty. The host's reference takes precedence; the lane's own stands in
    // when the host sent none.
    line("\t\t", "RefNo", m_HostRefNo.empty() ? m_RefNo : m_HostRefNo);
    lineIfSet("InvoiceNo", m_InvoiceNo);
    lineIfSet("AVSResult", m_AVSResult);
    lineIfSet("CVVResult", m_CVVResult);
    lineIfSet("OperatorID", m_OperatorID);
    lineIfSet("Format", m_Format);
    lineIfSet("Memo", m_Memo);
    out += "\t\t<Amount>\r\n";
    if (!m_Purchase.empty())
        line("\t\t\t", "Purchase", FormatAmountText(m_Purchase));
    if (!m_Authorize.empty())
        line("\t\t\t", "Authorize", FormatAmountText(m_Authorize));
    // The balance was formatted when the host reply was read, whereas Purchase and Authorize are
    // kept in their normalised form and formatted just above.
    if (m_ProductKind == ProductPrePaid && !m_Balance.empty())
        line("\t\t\t", "Balance", m_Balance);
    out += "\t\t</Amount>\r\n";
    if (m_ProductKind == ProductPrePaid && !m_PrePaidExp.empty())
        line("\t\t", "PrePaidExp", m_PrePaidExp);
    if (m_ProductKind == ProductLoyalty && !m_LoyaltyExp.empty())
        line("\t\t", "LoyaltyExp", m_LoyaltyExp);
    if (m_ProductKind == ProductLoyalty && !m_PointsBalance.empty()) {
        out += "\t\t<Items>\r\n";
        line("\t\t\t", "PointsBalance", m_PointsBalance);
        out += "\t\t</Items>\r\n";
    }
    lineIfSet("AcqRefData", m_AcqRefData);
    out += "\t</TranResponse>\r\n";
    return out;
}

// The mode picks the reply. A parsed request gets an encrypted document; if the encryption fails
// the record turns to ModeErrorReply and a plain document reports that. An error gets the caller's
// document, unencrypted. In any other mode the earlier m_ResponseText goes out again.
void CTransactionRecord::FinishResponse(std::string& out, const std::string& errorDocument)
{
    if (m_Mode == ModeParsedRequest) {
        const std::string document = BuildResponseDocument();
        GetTrafficLog().Log("Response Built [%s] for %s", MaskDocumentForLog(document).c_str(), m_ConnectionLabel.c_str());
        std::string hex;
        if (EncryptResponse(hex, document)) {
            m_ResponseText = BuildClientFrame(hex, true);
        } else {
            m_Mode = ModeErrorReply;
            CCmdResponseBuilder builder;
            m_ResponseText = BuildClientFrame(
                builder.BuildDocument(kStatusCannotEncryptResponse, "E",
                                      "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.",
                                      m_Header),
                false);
        }
    } else if (m_Mode == ModeErrorReply) {
        m_ResponseText = BuildClientFrame(errorDocument, false);
    }
    // The reply is built: this copy no longer needs the session key.
    m_SessionKey.reset();
    out = m_ResponseText;
}

bool CTransactionRecord::EncryptResponse(std::string& outHex, const std::string& text) const
{
    std::vector<unsigned char> blob;
    if (!BlobToBytes(m_KeyBlob, blob))
        return false;
    // The key kept from the request serves only the very blob it came from.
    if (m_SessionKey && m_SessionKey->blob == blob)
        return g_CryptoKeyStore.EncryptWithSessionKey(*m_SessionKey, outHex, text);
    // Reached when no key was kept or the blobs differ; the key is then unwrapped from the blob
    // again, at the cost of another RSA operation.
    return g_CryptoKeyStore.ImportKeyAndEncrypt(blob.data(), blob.size(), outHex, text);
}

// ---- Rezar host messages

namespace {

// Rezar user id with the operator prefix: an all-digit operator id puts its last nine
// digits and ':' in front.
std::string OperatorAndUser(const std::string& operatorID, const std::string& user)
{
    if (operatorID.empty() || operatorID.find_first_not_of("0123456789") != std::string::npos)
        return user;
    // Operator "1234567890123" with user "U" gives "567890123:U"; with operator "12A" the user
    // stands alone.
    return LastChars(operatorID, 9) + ":" + user;
}

// P1 and P2 from a copy of the stored parameters taken now, so that a download that
// replaces them reaches every request built afterwards.
void ReadRezarCredentials(std::string& user, std::string& password)
{
    const std::vector<std::string> values = g_ProtectedStore.GetParamValues({kParamRezarUserId, kParamRezarPassword});
    // The values are taken by position, so the order of the ids in the call above must match these
    // two lines.
    user = values[0];
    password = values[1];
}

// Whether the decimal number at the start of a text (after blanks and a sign, as the
// C library reads it) is not zero; a text without one counts as zero.
bool LeadingNumberIsNonZero(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Scans digits instead of converting, so a long number cannot overflow. "007" counts as
    // nonzero; "0A5" does not, since the scan stops at the 'A'.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (text[i] != '0')
            return true;
    return false;
}

} // namespace

bool CTransactionRecord::BuildHostRequest()
{
    if (m_TranCode == TranCodeReversal)
        return BuildReversalRequest();
    // The range tests rely on the codes of each product being consecutive, from Issue to the last
    // one named here. A code added outside its range gets no host message and ends in
    // kStatusNoHostMessage.
    if (m_TranCode >= TranCodePrePaidIssue && m_TranCode <= TranCodePrePaidNoNSFSale)
        return BuildPrePaidRequest();
    if (m_TranCode >= TranCodeLoyaltyIssue && m_TranCode <= TranCodeLoyaltyBalance)
        return BuildLoyaltyRequest();
    // Not dispatched; answered with this code.
    m_Status = kStatusNoHostMessage;
    return false;
}

// The fields carry no names, so their order and number are the format. A balance leaves out the
// password and the amount, which moves the account up one place; a code that needs an AuthCode has
// it as the last field.
bool CTransactionRecord::BuildPrePaidRequest()
{
    const CTranCodeEntry* entry = FindTranCode(m_TranCode);
    std::string user, password;
    ReadRezarCredentials(user, password);
    const bool balance = m_TranCode == TranCodePrePaidBalance;

    std::string message(1, kSTX);
    message += entry ? entry->m_RezarCode : "";
    message += kFS;
    message += '0';
    message += kFS;
    message += m_RefNo;
    message += kFS;
    message += OperatorAndUser(m_OperatorID, user);
    if (!balance) {
        message += kFS;
        message += password;
    }
    message += kFS;
    message += m_HostAcctNo;
    if (!balance) {
        message += kFS;
        message += FormatAmountText(m_Authorize);
    }
    if (entry && entry->m_NeedsAuthCode) {
        message += kFS;
        message += m_AuthCode;
    }
    message += kETX;
    m_RezarRequest = message;
    // Must be set along with the message: HostApproved and ParseHostReply choose their reading of
    // the reply by it.
    m_ProductKind = ProductPrePaid;
    return true;
}

bool CTransactionRecord::BuildLoyaltyRequest()
{
    const CTranCodeEntry* entry = FindTranCode(m_TranCode);
    std::string user, password;
    ReadRezarCredentials(user, password);

    std::string message(1, kSTX);
    auto field = [&message](const std::string& value) {
        message += kFS;
        message += value;
    };
    message += entry ? entry->m_RezarCode : "";
    field("0");
    // The name of the TranCode stands where the prepaid message has the lane's RefNo.
    field(TranCodeName(m_TranCode));
    field(OperatorAndUser(m_OperatorID, user));
    switch (m_TranCode) {
    case TranCodeLoyaltyBalance:
        field(m_HostAcctNo);
        break;
    case TranCodeLoyaltySubtract:
        field(password);
        field(m_HostAcctNo);
        field(m_Points);
        break;
    case TranCodeLoyaltyVoidSubtract:
        field(password);
        field(m_HostAcctNo);
        // The empty fields are sent, not dropped, because the points and the AuthCode are
        // recognised by their position after them.
        field("");
        field("");
        field(m_Points);
        field(m_AuthCode);
        break;
    case TranCodeLoyaltyIssue:
    case TranCodeLoyaltyAdd:
        field(password);
        field(m_HostAcctNo);
        field(FormatAmountText(m_Price));
        // A zero value becomes an empty field that keeps its place: Units "0" leaves two FS in a
        // row, while "3" is sent as it is.
        field(LeadingNumberIsNonZero(m_Units) ? m_Units : std::string());
        field(LeadingNumberIsNonZero(m_PromoID) ? m_PromoID : std::string());
        break;
    // BuildHostRequest's range test lets only loyalty codes get here. A new code inside that range
    // would take this void layout, AuthCode included, unless it gets a case of its own.
    default: // VoidIssue, VoidAdd
        field(password);
        field(m_HostAcctNo);
        field(FormatAmountText(m_Price));
        field(LeadingNumberIsNonZero(m_Units) ? m_Units : std::string());
        field(m_AuthCode);
        break;
    }
    message += kETX;
    m_RezarRequest = message;
    m_ProductKind = ProductLoyalty;
    return true;
}

bool CTransactionRecord::BuildReversalRequest()
{
    std::string user, password;
    ReadRezarCredentials(user, password);

    std::string message(1, kSTX);
    // The code is fixed here, not looked up in the TranCode table as for the other products. The
    // message has the layout of a prepaid one with amount, without an AuthCode.
    message += "918";
    for (const std::string& value : {std::string("0"), m_RefNo, OperatorAndUser(m_OperatorID, user),
                                     password, m_HostAcctNo, FormatAmountText(m_Authorize)}) {
        message += kFS;
        message += value;
    }
    message += kETX;
    m_RezarRequest = message;
    m_ProductKind = ProductReversal;
    return true;
}

namespace {

// Host reply fields numbered from 1: every STX, FS and ETX ends a field, so the text
// before the STX is field 1. A field the reply lacks is absent from the map.
std::map<int, std::string> SplitReplyFields(const std::string& reply)
{
    std::map<int, std::string> fields;
    // STX, "101", FS, "0", FS, "0", FS, "A1:77", ETX gives field 1 empty, 2 "101", 3 "0", 4 "0"
    // and 5 "A1:77". The approval test on field 4 thus reads the third value after the STX.
    int number = 1;
    std::string current;
    for (char c : reply) {
        if (c == kSTX || c == kFS || c == kETX) {
            fields[number++] = current;
            current.clear();
        } else {
            current += c;
        }
    }
    // Text after the last separator still counts as a field, so a reply cut off before its ETX
    // keeps its last value.
    if (!current.empty())
        fields[number] = current;
    return fields;
}

// Host text ends up inside the XML reply; its angle brackets must not open elements.
void BlankAngleBrackets(std::string& text)
{
    for (char& c : text)
        if (c == '<' || c == '>')
            c = ' ';
}

// The reply's outcome for a request of the product kind, from its fields.
CTransactionRecord::HostReply HostReplyOf(int productKind, const std::map<int, std::string>& fields)
{
    CTransactionRecord::HostReply reply;
    if (productKind != CTransactionRecord::ProductPrePaid && productKind != CTransactionRecord::ProductLoyalty
        && productKind != CTransactionRecord::ProductReversal) {
        reply.m_Status = kStatusNoHostMessage;
        return reply;
    }
    const auto code = fields.find(4);
    if (code != fields.end() && code->second == "0") {
        reply.m_Outcome = CTransactionRecord::HostReply::Approved;
        return reply;
    }
    reply.m_Outcome = CTransactionRecord::HostReply::Declined;
    const auto text = fields.find(5);
    if (text != fields.end())
        reply.m_DeclineText = text->second;
    return reply;
}

} // namespace

CTransactionRecord::HostReply CTransactionRecord::ReadHostReply() const
{
    std::string reply = m_RezarReply;
    BlankAngleBrackets(reply);
    return HostReplyOf(m_ProductKind, SplitReplyFields(reply));
}

void CTransactionRecord::ParseHostReply()
{
    m_Approved = false;
    m_Captured = false;

    BlankAngleBrackets(m_RezarReply);
    const std::map<int, std::string> fields = SplitReplyFields(m_RezarReply);
    const HostReply reply = HostReplyOf(m_ProductKind, fields);
    if (reply.m_Outcome == HostReply::Error) {
        m_Mode = ModeErrorReply;
        m_Status = reply.m_Status;
        std::string out;
        BuildErrorReply(out);
        return;
    }
    auto has = [&fields](int n) { return fields.count(n) != 0; };
    auto field = [&fields](int n) {
        auto it = fields.find(n);
        return it == fields.end() ? std::string() : it->second;
    };
    auto splitAuthorization = [this](const std::string& text) {
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            m_HostAuthCode = text;
            return;
        }
        m_HostAuthCode = text.substr(0, colon);
        const size_t ref = text.find_first_not_of(':', colon);
        m_HostRefNo = ref == std::string::npos ? std::string() : text.substr(ref);
    };

    // A loyalty reply tells the points whether it approves or not.
    if (m_ProductKind == ProductLoyalty) {
        if (m_TranCode == TranCodeLoyaltyBalance) {
            if (has(6))
                m_PointsBalance = field(6);
        } else if (m_TranCode == TranCodeLoyaltySubtract) {
            if (has(6))
                m_PointsBalance = field(6);
            if (has(7))
                m_LoyaltyExp = field(7);
        } else if (has(7)) {
            m_PointsBalance = field(7);
        }
    }
    if (reply.m_Outcome == HostReply::Declined) {
        m_TextResponse = reply.m_DeclineText;
        std::string out;
        FinishResponse(out, std::string());
        return;
    }

    m_Approved = true;
    switch (m_ProductKind) {
    case ProductPrePaid:
        if (m_TranCode == TranCodePrePaidBalance) {
            if (!field(5).empty())
                m_Balance = FormatAmountText(field(5));
            if (!field(7).empty())
                m_PrePaidExp = field(7);
            break;
        }
        m_Captured = true;
        splitAuthorization(field(5));
        if (m_TranCode == TranCodePrePaidNoNSFSale) {
            if (!field(6).empty())
                m_Authorize = NormaliseAmount(field(6));
            if (!field(7).empty())
                m_Balance = FormatAmountText(field(7));
            if (!field(8).empty())
                m_PrePaidExp = field(8);
        } else {
            if (!field(6).empty())
                m_Balance = FormatAmountText(field(6));
            if (!field(7).empty())
                m_PrePaidExp = field(7);
        }
        break;
    case ProductLoyalty:
        if (m_TranCode != TranCodeLoyaltyBalance) {
            m_Captured = true;
            splitAuthorization(field(5));
        }
        m_TextResponse = "APPROVED";
        break;
    default: // ProductReversal
        m_Captured = true;
        splitAuthorization(field(5));
        m_TextResponse = "APPROVED";
        break;
    }

    std::string out;
    FinishResponse(out, std::string());
}
