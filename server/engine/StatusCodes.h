#pragma once
// Status codes of the replies to lanes and their fixed texts.

#include <string>

// The codes the server sets; the others of the table only ever travel as numbers.
constexpr int kStatusInvalidCommandFormat = 1003;
constexpr int kStatusTimeout = 1007;
constexpr int kStatusUserAbort = 1010;
// A record whose TranCode has no host message, or a reply whose tran type no message
// of ours knows.
constexpr int kStatusNoHostMessage = 4002;
constexpr int kStatusExchangeError = 4003;
constexpr int kStatusWeakEncryption = 4004;
constexpr int kStatusClearText = 4005;
constexpr int kStatusOldClient = 4006;
constexpr int kStatusUnrecognizedFormat = 4010;
constexpr int kStatusDecryptFailed = 4011;
constexpr int kStatusMerchantIdMissing = 4018;
constexpr int kStatusTStreamTypeMissing = 4019;
constexpr int kStatusCannotEncryptResponse = 4020;
constexpr int kStatusInvoiceMissing = 4022;
// "Retry Trans": no worker for the request, or a lane with too many requests at once.
constexpr int kStatusWorkerNotStarted = 4024;
constexpr int kStatusReferenceMissing = 4025;
// The server is shutting down: no request id is handed out.
constexpr int kStatusNoRequestId = 4027;
constexpr int kStatusUndefined = 8888;

// Field validation: "Invalid Field - " and the field's name.
constexpr int kStatusFieldTransactionType = 100201;
constexpr int kStatusFieldAccountNumber = 100204;
constexpr int kStatusFieldExpirationDate = 100205;
constexpr int kStatusFieldAuthCode = 100206;
constexpr int kStatusFieldReferenceNumber = 100207;
constexpr int kStatusFieldAuthAmount = 100208;
constexpr int kStatusFieldPurchaseAmount = 100211;
constexpr int kStatusFieldTranCode = 100219;
constexpr int kStatusFieldTStreamType = 100221;
constexpr int kStatusFieldFormat = 100234;
constexpr int kStatusFieldPoints = 100235;
constexpr int kStatusFieldUnits = 100236;
constexpr int kStatusFieldPrice = 100237;
constexpr int kStatusFieldPromoId = 100238;

// The text of a 4003 whose exchange left no error text of its own.
constexpr const char* kExchangeFailedText = "Exchange with Rezar failed.";

// The table text of a code; false for a code outside the table. 4003 is in the table,
// but its text is the exchange's own error text, so it comes back empty here.
bool LookupStatusText(int code, std::string& text);

// The TextResponse of a plain error reply for a status: the table text ("Invalid Field - "
// in front for the field codes), the exchange error text for 4003, and for a code outside
// the table "Error to be defined." with the status itself turned into 8888.
std::string ErrorReplyText(int& status, const std::string& exchangeErrorText);
