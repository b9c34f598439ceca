/*
 * Checks a parameter reply against the stored parameter table and builds a new map from it. Parse
 * gathers the items by key, takes out the challenge answer and the service error, checks the item
 * count, then holds each remaining item's type, limits and value against the local rule of the
 * same number. Rules and names come from the local table; only the value comes from the reply. The
 * first mismatch ends the parse and leaves its text for GetParseError.
 */
#include "server/config/CParamReply.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "server/config/COlmsReply.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

namespace {

constexpr const char* kAnswerItem = "500";
constexpr const char* kServiceErrorItem = "510";
// Parameter tokens: 2 type code, 3 minimum, 4 maximum, 5 value.
constexpr unsigned kTypeToken = 2;
constexpr unsigned kMinimumToken = 3;
constexpr unsigned kMaximumToken = 4;
constexpr unsigned kValueToken = 5;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses up a va_list, so it runs on the copy and leaves args
    // for the pass that writes.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// Leading decimal digits (an optional sign first), 0 without any; bounded so that
// outside text cannot overflow it.
long LeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 1000000000L)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Tokens count from 1: in "x|NS1|1|5|50020" token 5 is "50020".
std::string TokenOf(const std::string& value, unsigned index)
{
    CIndexedMap tokens;
    SplitIndexed('|', value, tokens);
    return LookupIndexed(tokens, index);
}

} // namespace

// target is emptied first and filled last, so each failing return leaves it empty.
bool CParamReply::Parse(const std::string& body, CParamMap& target)
{
    target.RemoveAll();

    // With each ";" turned into ",", no value taken from the reply can hold the separator of the
    // stored text form.
    std::string text = body;
    for (char& c : text)
        if (c == ';')
            c = ',';

    // Every item, so that a key sent twice is seen; the map keeps the last of each.
    CStringMap items;
    std::vector<std::string> order;
    std::size_t parameterItems = 0;
    ForEachKeyValueItem(text, [&](const std::string& key, const std::string& value) {
        if (key != kAnswerItem && key != kServiceErrorItem)
            ++parameterItems;
        if (items.find(key) == items.end())
            order.push_back(key);
        items[key] = value;
    });

    const std::string answer = LookupOrEmpty(items, kAnswerItem);
    if (!answer.empty()) {
        // Taken before the first failing return, so the answer is there even when the parameters
        // are refused.
        m_ChallengeAnswer = TokenOf(answer, kValueToken);
        items.erase(kAnswerItem);
    }
    const std::string serviceError = LookupOrEmpty(items, kServiceErrorItem);
    if (!serviceError.empty()) {
        // A "510" item with an empty value token reports no error: it is dropped from the count
        // and the parameters are checked as usual.
        m_ServiceError = TokenOf(serviceError, kValueToken);
        items.erase(kServiceErrorItem);
        if (!m_ServiceError.empty())
            return false;
    }

    // A copy of its own, so the entry pointers taken in the loop stay valid if another thread
    // replaces the stored set.
    const CParamMap local = g_ProtectedStore.GetParams().GetParamMap();

    // An empty "500" or "510" item stays in the map, as it would have before.
    if (items.size() != kParamCount || parameterItems != kParamCount) {
        // Both counts must be 13. Thirteen distinct keys with one sent twice give 13 and 14, and
        // the text says 14.
        const std::size_t got = items.size() != kParamCount ? items.size() : parameterItems;
        m_ParseError = Format("Expected %d Parms Got %d", static_cast<int>(kParamCount), static_cast<int>(got));
        return false;
    }

    CParamMap fresh;
    // Going by first appearance reports the first bad item of the reply, not the first in key
    // order. The answer and error keys erased above are still in this list and are skipped.
    for (const std::string& key : order) {
        const auto found = items.find(key);
        if (found == items.end())
            continue;
        const std::string& value = found->second;
        const long n = LeadingNumber(key);
        const CParamEntry* entry = n >= static_cast<long>(kFirstParam) && n <= static_cast<long>(kLastParam)
                                       ? local.Lookup(static_cast<uint32_t>(n))
                                       : nullptr;
        // Only the plain number keys a parameter: "07" or "7x" beside "7" would let one
        // parameter come twice and another not at all.
        if (entry == nullptr || key != std::to_string(n)) {
            m_ParseError = Format("Parm#: %ld is out of bounds.", n);
            return false;
        }
        const CParamAttributes& rule = entry->GetAttributes();
        CIndexedMap tokens;
        SplitIndexed('|', value, tokens);
        const std::string type = LookupIndexed(tokens, kTypeToken);
        if (type != rule.GetType()) {
            m_ParseError = Format("Parm#: %ld [%s] Receive Data Type: [%s] is incorrect expecting: [%s].", n,
                                  entry->GetName().c_str(), type.c_str(), rule.GetType().c_str());
            return false;
        }
        const std::string minimum = LookupIndexed(tokens, kMinimumToken);
        // Text without digits reads as 0 and so matches a limit of 0; "03" matches 3.
        if (LeadingNumber(minimum) != rule.GetMinimum()) {
            m_ParseError = Format("Parm#: %ld MinLen %s is incorrect [%d].", n, minimum.c_str(), rule.GetMinimum());
            return false;
        }
        const std::string maximum = LookupIndexed(tokens, kMaximumToken);
        if (LeadingNumber(maximum) != rule.GetMaximum()) {
            m_ParseError = Format("Parm#: %ld MaxLen %s is incorrect [%d].", n, maximum.c_str(), rule.GetMaximum());
            return false;
        }
        const std::string newValue = LookupIndexed(tokens, kValueToken);
        if (!rule.Validate(newValue)) {
            const bool secret = IsPasswordParam(static_cast<uint32_t>(n));
            // The text shows the whole item, not just its value token, so for a password all of it
            // is masked.
            m_ParseError = Format("Parm#: %ld failed to Validate (1) [%s]", n, secret ? kMaskedValue : value.c_str());
            return false;
        }
        fresh.SetAt(static_cast<uint32_t>(n), CParamEntry(rule, entry->GetName(), newValue));
    }
    target.Assign(fresh);
    return true;
}
