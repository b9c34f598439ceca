#pragma once
// One framed message of the online configuration service: header lines closed by LF
// (CR ignored), an empty line, then the body; and the helpers that read that form.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/common/SplitHelpers.h"
#include "server/log/ControlBytes.h"

// The most a message of the service may hold, headers included.
inline constexpr std::size_t kOlmsMessageMax = 64 * 1024;
// Separates the key=value items of a body.
inline constexpr char kOlmsItemSeparator = kFS;

class COlmsReply {
public:
    COlmsReply() = default;
    virtual ~COlmsReply() = default;
    COlmsReply(const COlmsReply&) = default;
    COlmsReply& operator=(const COlmsReply&) = default;

    // Needs at least one header line and a non-empty body; on failure the reply is
    // left as it was.
    bool Parse(const std::string& text);
    void Reset() { m_Status = 0; }

    int32_t GetStatus() const { return m_Status; }
    const std::string& GetBody() const { return m_Body; }

private:
    int32_t m_Status = 0;
    std::string m_Body;
};

// Returns the number of header lines; the body is the rest after the first empty line.
std::size_t SplitHeadersAndBody(const std::string& text, std::vector<std::string>& lines, std::string& body);
bool IsContentLengthHeader(const std::string& line);
// The declared length: the digits after the colon, blanks before them skipped.
int32_t ContentLengthValue(const std::string& line);
// Whether text holds a whole message: its empty line and exactly the declared body.
bool IsCompleteOlmsMessage(const std::string& text);
std::string UrlEncode(const std::string& text);
// Each FS-separated item that holds '=', split at its first '=', in order.
void ForEachKeyValueItem(const std::string& text,
                         const std::function<void(const std::string& key, const std::string& value)>& onItem);
bool SplitKeyValueItems(const std::string& text, CStringMap& map);
