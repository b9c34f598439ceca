#pragma once
// One POS transaction from its raw request to its framed reply. Every thread works on
// its own copy: the tables store copies, snapshots are copies, and a changed copy is
// written back by m_Key. There is never a shared reference, so the record has no lock.

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/crypto/CCryptoKeyStore.h"
#include "server/engine/ExchangeResult.h"

// The request's key=value items; keys are case-sensitive, a later item replaces an
// earlier one with the same key. Looked up by literal keys without a copy.
using CItemMap = std::map<std::string, std::string, std::less<>>;

class CTransactionRecord {
public:
    // m_Mode
    enum Mode : int {
        ModeParsedRequest = 0, // decrypted and validated
        ModeCancelRequest = 1, // cancels this connection's pending requests
        ModeErrorReply = 2,    // answered at once with a plain error reply
    };

    // m_State
    enum State : int {
        StateNew = 0,
        StatePending = 1,
        StateSentToHost = 2,
        StateCancelled = 3,
        StateHostTimeout = 4,
        StateFailed = 5,
        StateNotDispatched = 6,
        StateDone = 7,
        StateResponseReceived = 8,
    };

    // m_ProductKind, set when the Rezar request is built
    enum ProductKind : int {
        ProductNone = -1,
        ProductPrePaid = 0,
        ProductLoyalty = 1,
        ProductReversal = 2,
    };

    CTransactionRecord();
    // Copying copies every member; assignment to itself changes nothing.
    CTransactionRecord(const CTransactionRecord&) = default;
    CTransactionRecord& operator=(const CTransactionRecord&) = default;
    ~CTransactionRecord() = default;

    std::string GetConnectionLabel() const { return m_ConnectionLabel; }
    std::string GetResponseText() const { return m_ResponseText; }
    std::string GetRequestText() const { return m_RequestText; }
    // m_SentTime as local "%H:%M:%S".
    std::string GetSentTimeText() const;

    // Empties the Rezar group: its flags become false and every text of the group
    // (request, reply, error and result texts) becomes empty. A reversal starts as a
    // copy of the failed transaction with this group cleared and everything else kept.
    void ClearRezarGroup();

    // Product checks of a request whose common items passed. Each fills the product's
    // fields; on refusal it sets m_Status, leaves m_TranCode at 0 and returns false.
    bool ValidatePrePaid(const CItemMap& items);
    bool ValidateLoyalty(const CItemMap& items);

    // Request envelope and common items. SetRequest takes the bytes before the ETX
    // and leaves the outcome in m_Mode and m_Status.
    void SetRequest(const std::string& requestText);
    void UnwrapEnvelope();
    // Cuts the 0x11 .. 0x12 key blob out of the text into m_KeyBlob.
    bool ExtractKeyBlob(std::string& text);
    bool DecryptPayload(const std::string& payloadHex, std::string& plaintext);
    void ParseRequest();
    void ParseFields();

    // Replies to the lane. Each gives the framed reply and also keeps it in m_ResponseText.
    void BuildErrorReply(std::string& out);
    void FinishResponse(std::string& out, const std::string& errorDocument);
    std::string BuildResponseDocument() const;
    std::string BuildTranResponse() const;
    bool EncryptResponse(std::string& outHex, const std::string& text) const;

    // Rezar host messages. BuildHostRequest is false, building nothing, for a record
    // whose TranCode has no host message (status 4002); such a record must not be
    // dispatched.
    bool BuildHostRequest();
    bool BuildPrePaidRequest();
    bool BuildLoyaltyRequest();
    bool BuildReversalRequest();
    // What the host's reply in m_RezarReply says of the request, read without changing
    // the record: the answer to the lane, the exchange owner and the reversal rule all
    // go by this one reading.
    struct HostReply {
        enum Outcome { Approved, Declined, Error };
        Outcome m_Outcome = Error;
        std::string m_DeclineText; // the host's own words, of a decline
        int m_Status = 0;          // of an error: the status the lane is answered with
    };
    HostReply ReadHostReply() const;
    // Reads m_RezarReply into the record and finishes the response.
    void ParseHostReply();

    std::string m_KeyBlob;      // the client's session-key blob, upper-case hex
    // The session key imported from m_KeyBlob for the request, kept in memory (shared
    // by the record's copies, never logged or stored) until the response is encrypted.
    std::shared_ptr<const CCryptoKeyStore::SessionKey> m_SessionKey;
    std::string m_TStream;      // "Transaction"
    std::string m_Header;       // text before the request's first FS; echoed as UserTraceData
    std::string m_RequestText;  // as received; after decryption the FS key=value plaintext
    std::string m_ResponseText; // the final framed reply
    int m_Status = 1000;
    int m_TranCode = 0;         // see TranCodes.h
    std::string m_TranCodeName; // TranCodeName(m_TranCode)
    int m_ProductKind = ProductNone;
    int m_State = StateNew;
    int m_Mode = ModeErrorReply;
    std::string m_AuthCode;  // first 12 characters of a void's AuthCode
    std::string m_RefNo;     // last 16 characters
    std::string m_InvoiceNo; // last 12 characters
    std::string m_ConnectionLabel;

    // Account group
    std::string m_AcctNo;
    std::string m_ExpDate;    // four characters when given; empty for a swiped card
    std::string m_HostAcctNo; // the account as put into the Rezar request
    std::string m_CardType;   // "PrePaid" or "Loyalty"
    std::string m_Name;       // first 30 characters
    std::string m_Signature;  // at most 2048 characters

    // Merchant group
    std::string m_MerchantID;       // MerchantID up to its first '='
    std::string m_MerchantIDSuffix; // after the first '=', leading '=' removed

    // Amount group: amounts are cents digits without point or sign ("1050" for 10.50)
    std::string m_Authorize;
    std::string m_Purchase;
    std::string m_Points; // digits
    std::string m_PromoID;
    std::string m_Units; // digits
    std::string m_Price;
    std::string m_Format; // "1" or "2"

    // Flags
    bool m_Swiped = false; // the card came as Track2
    bool m_DuplicateOverride = false;

    // Terminal group
    std::string m_OperatorID;   // last 20 characters
    std::string m_Memo;         // first 20
    std::string m_TerminalID;   // last 2
    std::string m_ShiftID;      // first 20
    std::string m_TerminalName; // first 20

    // Rezar group (cleared as a whole by ClearRezarGroup)
    bool m_Approved = false;
    bool m_Captured = false;
    std::string m_RezarRequest;
    std::string m_RezarReply; // as received
    std::string m_HostAuthCode;
    std::string m_HostRefNo;
    std::string m_ErrorText; // the exchange's error text, shown with status 4003
    std::string m_TextResponse;
    std::string m_CVVResult;
    std::string m_AVSResult;
    std::string m_Balance; // decimal text with a point and two decimals
    std::string m_PrePaidExp;
    std::string m_PointsBalance;
    std::string m_LoyaltyExp;
    std::string m_AcqRefData;

    std::time_t m_SentTime = 0; // when the request was dispatched to the host
    int m_Key = 0;              // table key
    int m_ReversalAttempts = 0;
    // Of a reversal: what became of its last try and whether that counts as an
    // attempt (the host answered it, or had the whole reply time), how many tries
    // failed so far (counted or not), when it may go out next and when its first try
    // ended (milliseconds on the monotonic clock, 0 at once / none yet; the reversal
    // journal keeps the next try as wall-clock time and the first as an age).
    ExchangeEnd m_TryEnd = ExchangeEnd::kNone;
    bool m_RequestSent = false;
    int m_ReversalTries = 0;
    long long m_NextAttemptMs = 0;
    long long m_FirstTryMs = 0;
    // The exchange journal's id of the host exchange under way, 0 when none is kept.
    long long m_ExchangeId = 0;
    // Of a reversal: the id of its reversal journal entry in this process, 0 when none.
    long long m_ReversalId = 0;

private:
    // The validators' common last steps: the card goes into the record, a void's
    // AuthCode is read, and the TranCode and card type are set.
    bool AcceptCard(const CItemMap& items, int tranCode, const std::string& account,
                    const std::string& expiry, const char* cardType);
};
