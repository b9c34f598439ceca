// The arithmetic-statement members of qvString.
#include <cstdlib>
#include <vector>

#include "utility/qvException.h"
#include "utility/qvString.h"

namespace {

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
// The work grows with the cube of the nesting, so outside text is held to these bounds
// (a statement at both of them still takes only milliseconds).
constexpr std::size_t kMaxStatementLength = 4096;
constexpr std::size_t kMaxParentheses = 256;

bool IsOperator(char ch)
{
    return ch == '+' || ch == '-' || ch == '*' || ch == '/';
}

bool IsSignOnly(const std::string& buffer)
{
    return buffer.size() == 1 && (buffer[0] == '+' || buffer[0] == '-');
}

[[noreturn]] void Unbalanced()
{
    throw qvException("Failed to process math statement: unbalanced parenthesis.");
}

} // namespace

bool qvString::HasOperator() const
{
    // A sign counts as an operator too, so Evaluate sends a remaining "-5" through Calculate,
    // which reads it as a signed operand.
    return !m_Text.empty() && m_Text.find_first_of("+-*/") != std::string::npos;
}

// Lists each parenthesised group with its parentheses, in order of the opening one, so an outer
// group stands directly before those nested in it: "2*(1+(2*3))" gives "(1+(2*3))" and "(2*3)".
// Text outside the groups is not returned, but a statement without parentheses comes back whole.
// Evaluate relies on this order.
qvString::size_type qvString::SplitGroups(const qvString& statement, std::vector<qvString>& groups)
{
    groups.clear();
    if (statement.IsEmpty())
        return 0;
    struct Group {
        std::size_t open;
        std::size_t close;
    };
    std::vector<Group> found;
    std::size_t opens = 0;
    std::size_t closes = 0;
    const std::string& text = statement.m_Text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++opens;
            found.push_back({i, kUnset});
        } else if (text[i] == ')') {
            ++closes;
            // Searching back from the newest group finds the innermost one still open. In
            // "(a(b)c)" the second ')' steps over the closed "(b)" and closes the outer group.
            auto open = found.rbegin();
            while (open != found.rend() && open->close != kUnset)
                ++open;
            if (open == found.rend())
                Unbalanced();
            open->close = i;
        }
    }
    if (opens != closes)
        Unbalanced();
    if (found.empty()) {
        groups.push_back(statement);
        return groups.size();
    }
    for (const auto& group : found) {
        qvString piece(text.substr(group.open, group.close - group.open + 1));
        piece.Trim();
        if (!piece.IsEmpty())
            groups.push_back(piece);
    }
    return groups.size();
}

// Works from left to right with no precedence, so "2+3*4" gives 20: 2 is stored, '*' settles the
// waiting + as 5, and the end settles the waiting * as 20. Characters other than digits, points
// and operators are skipped, which lets groups arrive with their parentheses.
double qvString::Calculate(const qvString& text)
{
    double result = 0;
    bool resultSet = false;
    char pending = '\0';
    std::string buffer;
    const std::string& s = text.m_Text;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        // Past the last character the pending operator settles the last operand.
        const char ch = i < s.size() ? s[i] : pending;
        if (ch >= '0' && ch <= '9') {
            if (buffer.empty())
                buffer = "+";
            buffer += ch;
        } else if (ch == '.') {
            if (buffer.empty())
                buffer = "+0";
            else if (IsSignOnly(buffer))
                buffer += '0';
            buffer += '.';
        } else if (IsOperator(ch)) {
            if (buffer.empty()) {
                // With no operand begun, + or - is the sign of the next one, and pending keeps its
                // operator: "2*-3" multiplies by -3. A second * or / here is ignored.
                if (ch == '+' || ch == '-') {
                    buffer = ch;
                    if (pending == '\0')
                        pending = ch;
                }
            } else if (!resultSet) {
                result = std::atof(buffer.c_str());
                pending = ch;
                resultSet = true;
                buffer.clear();
            } else if (qvString(buffer).IsNumber(false)) {
                const double v = std::atof(buffer.c_str());
                switch (pending) {
                case '+': result = v + result; break;
                case '-': result = result - v; break;
                case '*': result = v * result; break;
                case '/':
                    if (v == 0)
                        throw qvException("Failed to process math statement: divide by zero.");
                    result = result / v;
                    break;
                default: break;
                }
                buffer.clear();
                pending = ch;
            } else if (IsSignOnly(buffer) && (ch == '+' || ch == '-')) {
                buffer = ch;
            } else {
                // An operand that is not a number is dropped and the operator after it takes over,
                // so "2+-*3" ends as 2*3.
                buffer.clear();
                pending = ch;
            }
        }
    }
    // A lone unsigned number leaves pending at NUL, so no operator ever settles it and it is
    // converted here.
    if (!resultSet && !buffer.empty())
        result = std::atof(buffer.c_str());
    return result;
}

double qvString::Evaluate(const std::vector<MathVariable>* variables, qvString* resultText) const
{
    double result = 0;
    if (!m_Text.empty()) {
        qvString w(*this);
        bool substituted = false;
        if (variables != nullptr)
            for (const auto& variable : *variables)
                if (!variable.Name.IsEmpty() && w.Replace(variable.Name, qvString(variable.Value)) > 0)
                    substituted = true;
        // Checked after substitution, since the values can lengthen the statement.
        if (w.Length() > kMaxStatementLength)
            throw qvException("Failed to process math statement: longer than %u characters.",
                              static_cast<unsigned>(kMaxStatementLength));
        if (w.Count(qvString("(")) > kMaxParentheses)
            throw qvException("Failed to process math statement: more than %u parentheses.",
                              static_cast<unsigned>(kMaxParentheses));
        w.Trim();
        if (!substituted && w.IsNumber(true)) {
            result = w.ToDouble();
        } else {
            w.Trim();
            std::vector<qvString> entries;
            const std::size_t n = SplitGroups(w, entries);
            if (n == 0) {
                result = Calculate(w);
            } else {
                std::size_t f = 0;
                while (f < n) {
                    if (entries[f].IsEmpty()) {
                        ++f;
                        continue;
                    }
                    // An entry holds as many '(' as there are entries for it and its nested
                    // groups, and those follow it directly, so g is the size of the set to
                    // compute.
                    std::size_t g = entries[f].Count(qvString("("));
                    if (g == 0)
                        g = 1;
                    // Kept because the loop rewrites this entry, while w still holds the original
                    // text.
                    const qvString whole = entries[f];
                    const std::size_t last = (f + g - 1 < n) ? f + g - 1 : n - 1;
                    double v = 0;
                    // Going backwards computes inner groups first and puts each value into the
                    // earlier entries: "(2*3)" turns "(1+(2*3))" into 1+6, and the last v, 7,
                    // belongs to the whole group.
                    for (std::size_t k = last + 1; k-- > f;) {
                        v = Calculate(entries[k]);
                        if (g > 1)
                            for (std::size_t j = f; j < k; ++j)
                                entries[j].Replace(entries[k], qvString(v));
                    }
                    w.Replace(whole, qvString(v));
                    f += g;
                }
                result = w.HasOperator() ? Calculate(w) : w.ToDouble();
            }
        }
    }
    if (resultText != nullptr)
        *resultText = qvString(result);
    return result;
}
