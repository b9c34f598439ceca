#pragma once
// Money amounts written as text, the frame of every message to a POS client, and the
// text of a system error code. Stateless; any thread may call them.

#include <cstdint>
#include <string>

// Lane amount text: 3 to 9 characters, a '.' third from the end and nowhere else,
// otherwise digits, and at most one '-', which must lead (then at most 8 characters).
bool IsValidAmountText(const std::string& text);

// Decimal text with a point and two decimals. Text without '.' is read as cents
// ("1000" gives "10.00"); with '.' as units and decimals, further decimals cut, not
// rounded ("12.345" gives "12.34"). A 'C' or '-' anywhere makes it negative.
std::string FormatAmountText(const std::string& text);

// The amount's value in cents ("12.3" gives 1230, "5" gives 5, "C1.00" gives -100);
// reading stops at the first character that is not a digit and the value saturates
// at the limits of a 32-bit count.
int32_t AmountTextToCents(const std::string& text);

// 1234 gives "12.34", -5 gives "-0.05".
std::string CentsToAmountText(int32_t cents);

// The operating system's message text for an error code; empty when it has none.
std::string SystemErrorText(uint32_t code);

// FS, '2' for the upper-case hex of an encrypted response or else '0', "00", STX,
// the text, ETX.
std::string BuildClientFrame(const std::string& text, bool encrypted);

// True when the text holds a byte below 0x20. Such a byte in a field bound for the
// host could add fields or frames to the host message.
bool HasControlByte(const std::string& text);

// All but the last four characters followed by "XXXX"; shorter texts unchanged.
std::string MaskLastFour(const std::string& text);
