#pragma once
// What must never reach the log file in clear: encrypted frames, key blobs,
// challenge answers and card data.

#include <cstddef>
#include <string>

// Rewrites a log line in place: an encrypted frame (FS '1' or FS '2') becomes
// " Encrypted Msg ] " before its "sent to"/"received from" text, and every span from
// 0x11 through the next 0x12 and from RS through the next US is cut, and card
// numbers are masked (MaskCardNumbers).
void MaskLogLine(std::string& line);

// The fewest digits of a run that is taken for a card number.
inline constexpr std::size_t kCardNumberDigits = 12;
// Every run of kCardNumberDigits or more digits, alone or in groups joined by single
// spaces, dashes or dots, shows only its last four digits; the others become 'X'. The
// same length as the text.
std::string MaskCardNumbers(const std::string& text);

// A copy of a request text (or of a lane's trace header) fit for the log, of the same
// length, piece by piece between the FS: a known item shows its value only when the
// value looks like its kind (a known word, digits or an amount within its length, a
// short printable name); Track2 and AcctNo then keep their last four card digits.
// Every other value, every piece without '=' and every piece of an unknown key are
// masked whole with 'X'; card numbers are masked anywhere.
std::string MaskRequestText(const std::string& request);

// Outside text as it may be logged: every control byte that could end a line or
// drive a terminal is shown as an escape ("\r", "\n", "\xHH"). Tabs and the
// separators the masking above works on (STX, ETX, FS, RS, US, 0x11, 0x12) stay.
std::string EscapeControlBytes(const std::string& text);

// The most of a reply's UserTraceData that its log line shows.
inline constexpr std::size_t kLoggedHeaderLimit = 256;

// A CmdResponse or RStream document (or the frame that carries one) fit for the
// log: its UserTraceData, the lane's own header, masked like a request and cut
// after kLoggedHeaderLimit characters; the elements that echo the lane's items
// (MerchantID, TerminalID, InvoiceNo, RefNo, OperatorID, Memo) shown only when they
// look like their kind; and its control bytes escaped except the line ends of the
// document's own layout.
std::string MaskDocumentForLog(const std::string& document);
