// Log lines and lane requests are outside text: masking must never crash, and what
// it promises must hold for any bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/log/LogMasking.h"

namespace {

bool HasSpan(const std::string& text, char open, char close)
{
    const size_t start = text.find(open);
    return start != std::string::npos && text.find(close, start + 1) != std::string::npos;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The most digits of one run, its digit groups joined by single spaces, dashes or dots.
size_t LongestDigitRun(const std::string& text)
{
    size_t longest = 0, run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            longest = std::max(longest, ++run);
        } else if (!(run > 0 && (c == ' ' || c == '-' || c == '.') && i + 1 < text.size() && IsDigit(text[i + 1]))) {
            run = 0;
        }
    }
    return longest;
}

// Every piece between the FS that holds no '=' is masked whole.
bool PiecesWithoutItemMasked(const std::string& input, const std::string& masked)
{
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\x1c', start);
        if (end == std::string::npos)
            end = input.size();
        if (input.find('=', start) >= end && masked.find_first_not_of('X', start) < end)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string line = input;
    MaskLogLine(line);
    if (HasSpan(line, '\x11', '\x12') || HasSpan(line, '\x1e', '\x1f'))
        std::abort();
    // No line reaches the file with a card number in clear.
    if (LongestDigitRun(line) >= kCardNumberDigits)
        std::abort();

    const std::string masked = MaskRequestText(input);
    if (masked.size() != input.size() || LongestDigitRun(masked) >= kCardNumberDigits)
        std::abort();
    // What a request's line shows is printable text between its FS: a value with a
    // control byte in it is masked.
    for (char c : masked) {
        if (c != '\x1c' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e))
            std::abort();
    }
    if (!PiecesWithoutItemMasked(input, masked))
        std::abort();
    // A logged reply, as its line is written.
    std::string reply = MaskDocumentForLog(input);
    MaskLogLine(reply);
    if (LongestDigitRun(reply) >= kCardNumberDigits)
        std::abort();
    // A CVV field is never shown, wherever its key stands.
    for (size_t at = 0; (at = input.find("CVVData=", at)) != std::string::npos; ++at) {
        for (size_t i = at + 8; i < input.size() && input[i] != '\x1c'; ++i) {
            if (masked[i] != 'X')
                std::abort();
        }
    }
    return 0;
}
