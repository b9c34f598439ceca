#include "server/log/LogMasking.h"

#include <cctype>
#include <cstdio>
#include <string_view>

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

namespace {

// How a value must look for the log to show it.
enum class ValueKind {
    Word,       // one of the item's known words
    Digits,     // decimal digits
    Amount,     // an amount text: digits, one point, a leading sign
    Merchant,   // digits, and the '=' before the merchant id's suffix
    Code,       // letters and digits (the host's authorization code)
    Name,       // printable text that cannot hold another item
    Track2,     // a card track: the last four card digits and its '=' shown
    Account,    // a card number: its last four digits shown
    Hidden,     // never shown
};

struct ItemRule {
    const char* key;
    ValueKind kind;
    std::size_t longest;          // the most characters a shown value has; 0: no bound
    const char* const* words;     // Word only, ended by nullptr
};

// A line that shows "TStream=Quorvel" is left out of the file whole.
const char* const kTStreams[] = {"Transaction", "Quorvel", nullptr};
const char* const kTranTypes[] = {"PrePaid", "Loyalty", nullptr};
const char* const kTranCodes[] = {
    "Issue",   "VoidIssue", "Sale", "Return",  "Reload",   "VoidSale",     "VoidReturn", "VoidReload",
    "Balance", "NoNSFSale", "Add",  "VoidAdd", "Subtract", "VoidSubtract", nullptr,
};
const char* const kDuplicates[] = {"Override", nullptr};
const char* const kFormats[] = {"1", "2", nullptr};

// Every item a lane is known to send. The lengths are those the record keeps, or the
// most a valid value has; a longer value is no such item and is masked.
const ItemRule kItemRules[] = {
    {"TStream", ValueKind::Word, 0, kTStreams},
    {"TranType", ValueKind::Word, 0, kTranTypes},
    {"TranCode", ValueKind::Word, 0, kTranCodes},
    {"Duplicate", ValueKind::Word, 0, kDuplicates},
    {"Format", ValueKind::Word, 0, kFormats},
    {"TerminalID", ValueKind::Digits, 10, nullptr},
    {"MerchantID", ValueKind::Merchant, 20, nullptr},
    {"InvoiceNo", ValueKind::Digits, 12, nullptr},
    {"RefNo", ValueKind::Digits, 16, nullptr},
    {"Points", ValueKind::Digits, 9, nullptr},
    {"Units", ValueKind::Digits, 9, nullptr},
    {"PromoID", ValueKind::Digits, 10, nullptr},
    {"Purchase", ValueKind::Amount, 9, nullptr},
    {"Price", ValueKind::Amount, 9, nullptr},
    {"AuthCode", ValueKind::Code, 12, nullptr},
    {"OperatorID", ValueKind::Name, 20, nullptr},
    {"ShiftID", ValueKind::Name, 20, nullptr},
    {"TerminalName", ValueKind::Name, 20, nullptr},
    {"Track2", ValueKind::Track2, 0, nullptr},
    {"AcctNo", ValueKind::Account, 0, nullptr},
    {"ExpDate", ValueKind::Hidden, 0, nullptr},
    {"CVVData", ValueKind::Hidden, 0, nullptr},
    {"Track1", ValueKind::Hidden, 0, nullptr},
    {"PIN", ValueKind::Hidden, 0, nullptr},
    {"Name", ValueKind::Hidden, 0, nullptr},
    {"Signature", ValueKind::Hidden, 0, nullptr},
    {"Memo", ValueKind::Hidden, 0, nullptr},
};

const ItemRule* RuleOf(std::string_view key)
{
    for (const ItemRule& rule : kItemRules)
        if (key == rule.key)
            return &rule;
    return nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllOf(std::string_view value, bool (*allowed)(char))
{
    for (char c : value)
        if (!allowed(c))
            return false;
    return true;
}

bool LooksLikeItsKind(const ItemRule& rule, std::string_view value)
{
    if (rule.longest != 0 && value.size() > rule.longest)
        return false;
    switch (rule.kind) {
    case ValueKind::Word:
        for (const char* const* word = rule.words; *word; ++word)
            if (value == *word)
                return true;
        return false;
    case ValueKind::Digits:
        return AllOf(value, IsDigit);
    case ValueKind::Amount: {
        bool point = false;
        for (size_t i = !value.empty() && value[0] == '-' ? 1 : 0; i < value.size(); ++i) {
            if (value[i] == '.' && !point)
                point = true;
            else if (!IsDigit(value[i]))
                return false;
        }
        return true;
    }
    case ValueKind::Merchant:
        return AllOf(value, [](char c) { return IsDigit(c) || c == '='; });
    case ValueKind::Code:
        return AllOf(value, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    case ValueKind::Name:
        // '=' and '&' would let items of their own ride on a name.
        return AllOf(value, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x7F && c != '=' && c != '&';
        });
    case ValueKind::Track2:
        return AllOf(value, [](char c) { return IsDigit(c) || c == ';' || c == '=' || c == '?'; });
    case ValueKind::Account:
        return AllOf(value, IsDigit);
    case ValueKind::Hidden:
        return false;
    }
    return false;
}

// Masks the value of one item whose key is known, as its kind allows.
void MaskValue(const ItemRule& rule, std::string& out, size_t start, size_t end)
{
    const std::string_view value(out.data() + start, end - start);
    if (!LooksLikeItsKind(rule, value)) {
        out.replace(start, end - start, end - start, 'X');
        return;
    }
    if (rule.kind == ValueKind::Track2) {
        // The separators stay and the card number keeps its last four, as on a receipt.
        size_t separator = out.find('=', start);
        if (separator == std::string::npos || separator > end)
            separator = end;
        const size_t keepFrom = separator - start >= 4 ? separator - 4 : start;
        for (size_t i = start; i < end; ++i)
            if (out[i] != '=' && (i < keepFrom || i >= separator))
                out[i] = 'X';
    } else if (rule.kind == ValueKind::Account && end - start > 4) {
        out.replace(start, end - start - 4, end - start - 4, 'X');
    }
}

bool IsJoiner(char c)
{
    return c == ' ' || c == '-' || c == '.';
}

} // namespace

std::string MaskCardNumbers(const std::string& text)
{
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (!IsDigit(out[i])) {
            ++i;
            continue;
        }
        // One run: groups of digits, each joined to the next by a single space, dash or
        // dot, as card numbers are written on a card or a receipt.
        size_t end = i, digits = 0;
        for (;;) {
            for (; end < out.size() && IsDigit(out[end]); ++end)
                ++digits;
            if (end + 1 < out.size() && IsJoiner(out[end]) && IsDigit(out[end + 1]))
                ++end;
            else
                break;
        }
        // A run this long may be a card number; its last four digits stay.
        if (digits >= kCardNumberDigits) {
            size_t shown = 0;
            for (size_t k = end; k-- > i;) {
                if (IsDigit(out[k]) && shown++ >= 4)
                    out[k] = 'X';
            }
        }
        i = end;
    }
    return out;
}

std::string MaskRequestText(const std::string& request)
{
    // Piece by piece between the FS: a value is shown only when its key is a known
    // item's and it looks like that item. Any other piece, one without '=' (the trace
    // header among them) or of a key nobody knows, is lane text of any kind: masked
    // whole, key and all.
    std::string out = request;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find(kFS, start);
        if (end == std::string::npos)
            end = out.size();
        const size_t eq = out.find('=', start);
        const ItemRule* rule = eq < end ? RuleOf(std::string_view(request).substr(start, eq - start)) : nullptr;
        if (rule)
            MaskValue(*rule, out, eq + 1, end);
        else
            out.replace(start, end - start, end - start, 'X');
        start = end + 1;
    }
    return MaskCardNumbers(out);
}

namespace {

// The elements of a transaction response that echo what the lane sent, with the look
// each must have to be shown; the reply's RefNo may be the host's own reference.
const ItemRule kEchoedElements[] = {
    {"MerchantID", ValueKind::Merchant, 20, nullptr}, {"TerminalID", ValueKind::Digits, 10, nullptr},
    {"InvoiceNo", ValueKind::Digits, 12, nullptr},    {"RefNo", ValueKind::Code, 16, nullptr},
    {"OperatorID", ValueKind::Name, 20, nullptr},     {"Memo", ValueKind::Hidden, 0, nullptr},
};

void MaskEchoedElements(std::string& document)
{
    for (const ItemRule& rule : kEchoedElements) {
        const std::string open = std::string("<") + rule.key + ">", close = std::string("</") + rule.key + ">";
        for (size_t at = 0; (at = document.find(open, at)) != std::string::npos;) {
            at += open.size();
            const size_t end = document.find(close, at);
            if (end == std::string::npos)
                break;
            MaskValue(rule, document, at, end);
            at = end;
        }
    }
}

} // namespace

std::string MaskDocumentForLog(const std::string& document)
{
    // A header that is the whole request echoes its card data as UserTraceData.
    static const std::string open = "<UserTraceData>", close = "</UserTraceData>";
    std::string masked;
    size_t a = document.find(open);
    const size_t b = a == std::string::npos ? a : document.find(close, a + open.size());
    if (b == std::string::npos) {
        // An encrypted frame leaves the line whole when it is written (MaskLogLine);
        // any other text that is no document is masked like a request.
        const bool encrypted = document.size() >= 2 && document[0] == kFS && (document[1] == '1' || document[1] == '2');
        masked = encrypted ? MaskCardNumbers(document) : MaskRequestText(document);
    } else {
        a += open.size();
        // The lane's header comes back in every reply: the log keeps only its start.
        std::string header = MaskRequestText(document.substr(a, b - a));
        if (header.size() > kLoggedHeaderLimit)
            header = header.substr(0, kLoggedHeaderLimit) + " ... (" +
                     std::to_string(header.size() - kLoggedHeaderLimit) + " more characters)";
        std::string before = document.substr(0, a), after = document.substr(b);
        MaskEchoedElements(before);
        MaskEchoedElements(after);
        masked = before + header + after;
    }
    return Escape(masked, true);
}
