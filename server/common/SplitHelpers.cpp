/*
 * Cuts text and looks up tokens with out-of-range input clamped or answered by an empty string, so
 * callers need not check lengths or keys first.
 */
#include "server/common/SplitHelpers.h"

std::string SafeMidFrom(const std::string& text, int start)
{
    if (start < 0)
        start = 0;
    // start is not negative here, so the cast cannot wrap, and a start beyond the end never
    // reaches substr, which would throw.
    if (static_cast<size_t>(start) >= text.size())
        return {};
    return text.substr(static_cast<size_t>(start));
}

std::string SafeMid(const std::string& text, int start, int count)
{
    if (start < 0)
        start = 0;
    if (count <= 0 || static_cast<size_t>(start) >= text.size())
        return {};
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

bool SplitIndexed(char delimiter, const std::string& text, CIndexedMap& map)
{
    map.clear();
    if (text.empty())
        return false;
    // With ',' the text "a,,b," becomes 1 = "a", 2 = "", 3 = "b".
    unsigned index = 1;
    std::string token;
    for (char c : text) {
        if (c != delimiter) {
            token += c;
            continue;
        }
        map[index++] = token;
        token.clear();
    }
    if (!token.empty())
        map[index] = token;
    return true;
}

std::string LookupIndexed(const CIndexedMap& map, unsigned index)
{
    // An absent index and a stored empty token both come back as "".
    const auto found = map.find(index);
    return found == map.end() ? std::string() : found->second;
}

std::string LookupOrEmpty(const CStringMap& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

std::string IntToText(int value)
{
    return std::to_string(value);
}
