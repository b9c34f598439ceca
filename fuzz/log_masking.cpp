// Log lines and lane requests are outside text: masking must never crash, and what
// it promises must hold for any bytes.
#include <algorithm>
#include <cctype>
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

size_t LongestDigitRun(const std::string& text)
{
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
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
    // A CVV field is never shown, wherever its key stands.
    for (size_t at = 0; (at = input.find("CVVData=", at)) != std::string::npos; ++at) {
        for (size_t i = at + 8; i < input.size() && input[i] != '\x1c'; ++i) {
            if (masked[i] != 'X')
                std::abort();
        }
    }
    return 0;
}
