/*
 * Checks the arithmetic evaluator of qvString: results, variables, the result text, failures and
 * size limits. A statement has its variables replaced by value text and its parenthesised groups
 * worked out, and is then reduced to one double. Failures arrive as exceptions, whose message
 * ThrownMessage returns for comparison; an empty message means nothing was thrown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ThrownMessage.h"
#include "utility/qvString.h"

TEST(qvStringEvaluate, DocumentedStatements)
{
    // Operators run strictly left to right without precedence, so 2+3*4 is (2+3)*4 = 20. A group's
    // value carries its sign, so 2(3) reads as 2+3 = 5. Commas are dropped, a second decimal point
    // ends the number, and a trailing operator has no effect.
    struct Case {
        const char* statement;
        double value;
    } cases[] = {
        {"", 0},          {"  42  ", 42},    {"1.5", 1.5},      {"2+3*4", 20},
        {"10/4", 2.5},    {"2*(3+4)", 14},   {"(1+2)*(3+4)", 21}, {"((2))", 2},
        {"-3+1", -2},     {"2*-3", -6},      {"1 + 2", 3},      {"2(3)", 5},
        {"3,5", 35},      {"letters", 0},    {"0/5", 0},        {"2*((1+1)*3)", 12},
        {"1.2.3+1", 2.2}, {"5+", 5},         {"2--3", 5},       {".5+.5", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(qvString(c.statement).Evaluate(), c.value) << c.statement;
}

TEST(qvStringEvaluate, ResultTextAndVariables)
{
    qvString text("stale");
    EXPECT_EQ(qvString("").Evaluate(nullptr, &text), 0);
    EXPECT_STREQ(text.c_str(), "+0.000000000000000");
    qvString("7*3").Evaluate(nullptr, &text);
    EXPECT_STREQ(text.c_str(), "+21.000000000000000");

    const std::vector<MathVariable> x{{qvString("x"), 3}};
    // The value text is signed too: x*2 becomes +3.000000000000000*2.
    EXPECT_DOUBLE_EQ(qvString("x*2").Evaluate(&x), 6);
    EXPECT_DOUBLE_EQ(qvString("(x+1)*x").Evaluate(&x), 12);
    // Names are replaced in list order, so x is replaced inside xy first.
    const std::vector<MathVariable> both{{qvString("x"), 1}, {qvString("xy"), 5}};
    EXPECT_DOUBLE_EQ(qvString("xy").Evaluate(&both), 1);
    const std::vector<MathVariable> unused{{qvString("z"), 9}};
    EXPECT_DOUBLE_EQ(qvString("7").Evaluate(&unused), 7);
    const qvString statement("x*2");
    statement.Evaluate(&x);
    EXPECT_STREQ(statement.c_str(), "x*2");
}

TEST(qvStringEvaluate, Failures)
{
    const std::string unbalanced = "Failed to process math statement: unbalanced parenthesis.";
    const std::string divide = "Failed to process math statement: divide by zero.";
    // The row ")(" has equal counts of both parentheses, so the check must look at their order as
    // well.
    struct Case {
        const char* statement;
        const std::string& message;
    } cases[] = {{"(1+2", unbalanced}, {"1+2)", unbalanced}, {")(", unbalanced},
                 {"5/0", divide},      {"5/0.0", divide},    {"1/(2-2)", divide}};
    for (const auto& c : cases) {
        qvString text("untouched");
        EXPECT_EQ(ThrownMessage([&] { qvString(c.statement).Evaluate(nullptr, &text); }), c.message)
            << c.statement;
        // The output text is written only on success; a throw leaves it as it was.
        EXPECT_STREQ(text.c_str(), "untouched");
    }

    std::vector<qvString> groups;
    // Groups are listed by their opening parenthesis, so an outer group comes before the one
    // nested in it.
    EXPECT_EQ(qvString::SplitGroups(qvString("(a(b)) (c)"), groups), 3u);
    EXPECT_STREQ(groups[0].c_str(), "(a(b))");
    EXPECT_STREQ(groups[1].c_str(), "(b)");
    EXPECT_STREQ(groups[2].c_str(), "(c)");
    EXPECT_EQ(qvString::SplitGroups(qvString(), groups), 0u);
    EXPECT_TRUE(qvString("1-1").HasOperator());
    EXPECT_FALSE(qvString("11").HasOperator());
}

TEST(qvStringEvaluate, StatementsBeyondItsBoundsAreRefused)
{
    const std::string tooLong = "Failed to process math statement: longer than 4096 characters.";
    const std::string tooMany = "Failed to process math statement: more than 256 parentheses.";
    auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    // term+term+...+term, of the given count of terms
    auto sum = [](const std::string& term, int terms) {
        std::string text = term;
        for (int i = 1; i < terms; ++i)
            text += "+" + term;
        return text;
    };
    const std::vector<MathVariable> x{{qvString("x"), 1}};
    // Each row isolates one limit: 2000 nested groups take 4001 characters, under the length
    // limit, so the count of pairs refuses them. 2048 ones with 2047 plus signs make 4095
    // characters, and the extra 1 turns the last term into 11. The length is checked after
    // replacement too: 251 terms of x start at 501 characters and grow to 251*18+250 = 4768.
    struct Case {
        const char* what;
        std::string statement;
        const std::vector<MathVariable>* variables;
        std::string message;   // empty: it evaluates to value
        double value;
    } cases[] = {
        {"2000 nested groups", nested(2000), nullptr, tooMany, 0},
        {"257 nested groups", nested(257), nullptr, tooMany, 0},
        {"256 nested groups", nested(256), nullptr, "", 1},
        {"257 groups side by side", sum("(1)", 257), nullptr, tooMany, 0},
        {"4096 characters", sum("1", 2048) + "1", nullptr, "", 2047 + 11},
        {"4097 characters", sum("1", 2049), nullptr, tooLong, 0},
        // Each x becomes an 18-character value text.
        {"variables that make it too long", sum("x", 251), &x, tooLong, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double value = 0;
        EXPECT_EQ(ThrownMessage([&] { value = qvString(c.statement.c_str()).Evaluate(c.variables); }),
                  c.message);
        if (c.message.empty())
            EXPECT_DOUBLE_EQ(value, c.value);
    }
}
