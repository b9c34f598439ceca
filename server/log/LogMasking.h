#pragma once
// What must never reach the log file in clear: encrypted frames, key blobs,
// challenge answers and card data.

#include <string>

// Rewrites a log line in place: an encrypted frame (FS '1' or FS '2') becomes
// " Encrypted Msg ] " before its "sent to"/"received from" text, and every span from
// 0x11 through the next 0x12 and from RS through the next US is cut.
void MaskLogLine(std::string& line);

// A copy of a request text fit for the log: the fields after "Track2=", "AcctNo=",
// "ExpDate=" and "CVVData=" are masked with 'X' wherever the key occurs.
std::string MaskRequestText(const std::string& request);

// Outside text as it may be logged: every control byte that could end a line or
// drive a terminal is shown as an escape ("\r", "\n", "\xHH"). Tabs and the
// separators the masking above works on (STX, ETX, FS, RS, US, 0x11, 0x12) stay.
std::string EscapeControlBytes(const std::string& text);

// A CmdResponse or RStream document (or the frame that carries one) fit for the
// log: its UserTraceData, the lane's own header, masked like a request, and its
// control bytes escaped except the line ends of the document's own layout.
std::string MaskDocumentForLog(const std::string& document);
