#pragma once
// Status codes of the replies to lanes and their fixed texts.

#include <string>

constexpr int kStatusUndefined = 8888;
constexpr int kStatusExchangeError = 4003;
// The text of a 4003 whose exchange left no error text of its own.
constexpr const char* kExchangeFailedText = "Exchange with Rezar failed.";

// The table text of a code; false for a code outside the table. 4003 is in the table,
// but its text is the exchange's own error text, so it comes back empty here.
bool LookupStatusText(int code, std::string& text);

// The TextResponse of a plain error reply for a status: the table text ("Invalid Field - "
// in front for the field codes), the exchange error text for 4003, and for a code outside
// the table "Error to be defined." with the status itself turned into 8888.
std::string ErrorReplyText(int& status, const std::string& exchangeErrorText);
