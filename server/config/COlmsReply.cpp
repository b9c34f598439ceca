/*
 * Reads the framed messages and key=value bodies of the configuration service. One line walker
 * serves both the split into headers and body and the test for completeness, so the two agree on
 * where a body begins. COlmsClient runs that test after each completed read and parses the text
 * once the receive has ended. Apart from COlmsReply, which keeps a status and the body, nothing
 * here holds state.
 */
#include "server/config/COlmsReply.h"

#include <cstdio>

namespace {

// Calls onLine for each line closed by LF (CR bytes skipped) with the offset of the
// byte after that LF, until it returns true; returns what is left of an unclosed line.
template <typename OnLine>
std::string WalkLines(const std::string& text, OnLine onLine)
{
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r')
            continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        // The offset counts the skipped CR bytes too, so it can cut the original text: in
        // "A\r\n\r\nB" the empty line reports 5, the position of B.
        if (onLine(line, i + 1))
            return {};
        line.clear();
    }
    return line;
}

} // namespace

bool COlmsReply::Parse(const std::string& text)
{
    std::vector<std::string> lines;
    std::string body;
    if (SplitHeadersAndBody(text, lines, body) == 0 || body.empty())
        return false;
    // No status is read from the text; every message that parses gets 200.
    m_Status = 200;
    m_Body = body;
    return true;
}

std::size_t SplitHeadersAndBody(const std::string& text, std::vector<std::string>& lines, std::string& body)
{
    lines.clear();
    body.clear();
    const std::string last = WalkLines(text, [&](const std::string& line, std::size_t next) {
        if (line.empty()) {
            body = SafeMidFrom(text, static_cast<int>(next));
            return true;
        }
        lines.push_back(line);
        return false;
    });
    // A last line without LF still counts as a header, but no empty line was met, so the body is
    // empty and Parse refuses the text.
    if (!last.empty())
        lines.push_back(last);
    return lines.size();
}

bool IsContentLengthHeader(const std::string& line)
{
    static const char kName[] = "CONTENT-LENGTH:";
    // sizeof includes the closing zero, so the name is 15 characters long, the same 15 at which
    // ContentLengthValue starts to read.
    if (line.size() < sizeof kName - 1 || (line[0] != 'c' && line[0] != 'C'))
        return false;
    for (std::size_t i = 0; i < sizeof kName - 1; ++i) {
        const char c = line[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != kName[i])
            return false;
    }
    return true;
}

int32_t ContentLengthValue(const std::string& line)
{
    // From right after the colon, so a header without the blank keeps its first digit.
    const std::string value = SafeMidFrom(line, 15);
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    int64_t length = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        // For "70000" the fifth digit passes the cap of 65536 and the result is 65537. A value
        // without digits gives 0.
        length = length * 10 + (value[i] - '0');
        // Anything past the message cap can never complete; keep the number bounded.
        if (length > static_cast<int64_t>(kOlmsMessageMax))
            return static_cast<int32_t>(kOlmsMessageMax) + 1;
    }
    return static_cast<int32_t>(length);
}

bool IsCompleteOlmsMessage(const std::string& text)
{
    int32_t expected = 0;
    bool complete = false;
    WalkLines(text, [&](const std::string& line, std::size_t next) {
        if (!line.empty()) {
            if (IsContentLengthHeader(line))
                expected = ContentLengthValue(line);
            return false;
        }
        // Without a declared length, or with 0, the empty line alone completes the message. With a
        // length of 2 the body "OK" completes it, while "O" and "OK!" do not.
        complete = expected == 0 || text.size() - next == static_cast<std::size_t>(expected);
        return complete;
    });
    return complete;
}

std::string UrlEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // Room for '%', two digits and the closing zero; c is unsigned, so no byte needs more.
            // "a=1 b" becomes "a%3d1+b".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

void ForEachKeyValueItem(const std::string& text,
                         const std::function<void(const std::string& key, const std::string& value)>& onItem)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(kOlmsItemSeparator, start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        // Only the first '=' splits, so "K=a=b" gives the value "a=b".
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos)
            onItem(item.substr(0, equals), item.substr(equals + 1));
        start = end + 1;
    }
}

bool SplitKeyValueItems(const std::string& text, CStringMap& map)
{
    map.clear();
    // A repeated key keeps its last value here, while ForEachKeyValueItem reports each occurrence.
    ForEachKeyValueItem(text, [&map](const std::string& key, const std::string& value) { map[key] = value; });
    return true;
}
