#include "server/log/LogMasking.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "server/log/ControlBytes.h"

namespace {

// Cuts every span from an opening byte through the next closing byte; an opening
// byte with no closing byte after it stays.
void CutSpans(std::string& line, char open, char close)
{
    size_t from = 0;
    for (;;) {
        const size_t start = line.find(open, from);
        if (start == std::string::npos)
            return;
        const size_t end = line.find(close, start + 1);
        if (end == std::string::npos)
            return;
        line.erase(start, end - start + 1);
        from = start;
    }
}

bool KeptAsItIs(unsigned char c)
{
    return c >= 0x20 ? c != 0x7F
                     : c == '\t' || c == kSTX || c == kETX || c == kKeyBlobOpen || c == kKeyBlobClose || c == kFS || c == kRS
                           || c == kUS;
}

void AppendEscaped(std::string& out, unsigned char c)
{
    if (c == '\r') {
        out += "\\r";
    } else if (c == '\n') {
        out += "\\n";
    } else {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", c);
        out += text;
    }
}

// The layout's line ends close a tag and are followed by the next tag, its
// indentation or the frame's end; outside text cannot start a line that reads as
// a log entry of its own (one begins with "[").
bool IsLayoutLineEnd(const std::string& text, size_t i)
{
    if (i == 0 || text[i - 1] != '>' || i + 1 >= text.size() || text[i] != '\r' || text[i + 1] != '\n')
        return false;
    return i + 2 == text.size() || text[i + 2] == '\t' || text[i + 2] == '<' || text[i + 2] == kETX;
}

std::string Escape(const std::string& text, bool keepLayout)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (keepLayout && IsLayoutLineEnd(text, i)) {
            out += "\r\n";
            ++i;
        } else if (KeptAsItIs(c)) {
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

} // namespace

std::string EscapeControlBytes(const std::string& text)
{
    return Escape(text, false);
}

std::string MaskDocumentForLog(const std::string& document)
{
    // A header that is the whole request echoes its card data as UserTraceData.
    static const std::string open = "<UserTraceData>", close = "</UserTraceData>";
    std::string masked;
    size_t a = document.find(open);
    const size_t b = a == std::string::npos ? a : document.find(close, a + open.size());
    if (b == std::string::npos) {
        masked = MaskRequestText(document);
    } else {
        a += open.size();
        // The lane's header comes back in every reply: the log keeps only its start.
        std::string header = MaskRequestText(document.substr(a, b - a));
        if (header.size() > kLoggedHeaderLimit)
            header = header.substr(0, kLoggedHeaderLimit) + " ... (" +
                     std::to_string(header.size() - kLoggedHeaderLimit) + " more characters)";
        masked = document.substr(0, a) + header + document.substr(b);
    }
    return Escape(masked, true);
}

void MaskLogLine(std::string& line)
{
    size_t marker = line.find(std::string{kFS, '1'});
    if (marker == std::string::npos)
        marker = line.find(std::string{kFS, '2'});
    if (marker != std::string::npos) {
        size_t tail = line.find("sent to");
        if (tail == std::string::npos)
            tail = line.find("received from");
        if (tail != std::string::npos)
            line = line.substr(0, marker) + " Encrypted Msg ] " + line.substr(tail);
    }
    // Key blobs and challenge answers are cut from every line, framed or not.
    CutSpans(line, kKeyBlobOpen, kKeyBlobClose);
    CutSpans(line, kRS, kUS);
    // Whatever a line is made of, a card number never reaches the file in clear.
    line = MaskCardNumbers(line);
}

static bool IsSafeRequestItem(const std::string& key)
{
    // The envelope's items whose values are codes, amounts and references, never card
    // or holder data. Every other item, known or not, is masked whole.
    static const char* const kSafe[] = {
        "TStream", "TerminalID", "MerchantID", "OperatorID", "ShiftID", "TerminalName", "Duplicate",
        "TranType", "InvoiceNo", "RefNo", "TranCode", "Purchase", "AuthCode", "Format", "Points",
        "Units", "Price", "PromoID",
    };
    for (const char* safe : kSafe)
        if (key == safe)
            return true;
    return false;
}

std::string MaskCardNumbers(const std::string& text)
{
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (!std::isdigit(static_cast<unsigned char>(out[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end])))
            ++end;
        // A run this long may be a card number; its last four stay, as on a receipt.
        if (end - i >= kCardNumberDigits)
            for (size_t k = i; k < end - 4; ++k)
                out[k] = 'X';
        i = end;
    }
    return out;
}

std::string MaskRequestText(const std::string& request)
{
    // Fields are located on the clear text and their masks combined, so one key
    // text inside another field's value cannot shield anything.
    std::vector<bool> masked(request.size(), false);

    auto forEachField = [&](const std::string& key, auto&& maskField) {
        size_t at = 0;
        while ((at = request.find(key, at)) != std::string::npos) {
            const size_t start = at + key.size();
            size_t end = request.find(kFS, start);
            if (end == std::string::npos)
                end = request.size();
            maskField(start, end);
            at = start;
        }
    };

    forEachField("Track2=", [&](size_t start, size_t end) {
        size_t separator = request.find('=', start);
        if (separator == std::string::npos || separator > end)
            separator = end;
        const size_t keepFrom = separator - start >= 4 ? separator - 4 : start;
        for (size_t i = start; i < end; ++i) {
            if (request[i] == '=' || (i >= keepFrom && i < separator))
                continue;
            masked[i] = true;
        }
    });
    forEachField("AcctNo=", [&](size_t start, size_t end) {
        if (end - start <= 4)
            return;
        for (size_t i = start; i < end - 4; ++i)
            masked[i] = true;
    });
    for (const char* key : {"ExpDate=", "CVVData="}) {
        forEachField(key, [&](size_t start, size_t end) {
            for (size_t i = start; i < end; ++i)
                masked[i] = true;
        });
    }

    // Item by item: a value is shown only when its key is one of the safe ones (or
    // one of the card items above, with their own masks). A piece without '=' is
    // no item; it stays, the trace header among them, under the digit guard below.
    for (size_t start = 0; start <= request.size();) {
        size_t end = request.find(kFS, start);
        if (end == std::string::npos)
            end = request.size();
        const size_t eq = request.find('=', start);
        if (eq != std::string::npos && eq < end) {
            const std::string key = request.substr(start, eq - start);
            const bool ownMask = key == "Track2" || key == "AcctNo" || key == "ExpDate" || key == "CVVData";
            if (!ownMask && !IsSafeRequestItem(key))
                for (size_t i = eq + 1; i < end; ++i)
                    masked[i] = true;
        }
        start = end + 1;
    }

    std::string out = request;
    for (size_t i = 0; i < out.size(); ++i) {
        if (masked[i])
            out[i] = 'X';
    }
    return MaskCardNumbers(out);
}
