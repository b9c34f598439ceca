#include <gtest/gtest.h>

#include <string>

#include "tests/support/ThrownMessage.h"
#include "utility/qvString.h"

TEST(qvStringEvaluate, DocumentedStatements)
{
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
    struct Case {
        const char* statement;
        const std::string& message;
    } cases[] = {{"(1+2", unbalanced}, {"1+2)", unbalanced}, {")(", unbalanced},
                 {"5/0", divide},      {"5/0.0", divide},    {"1/(2-2)", divide}};
    for (const auto& c : cases) {
        qvString text("untouched");
        EXPECT_EQ(ThrownMessage([&] { qvString(c.statement).Evaluate(nullptr, &text); }), c.message)
            << c.statement;
        EXPECT_STREQ(text.c_str(), "untouched");
    }

    std::vector<qvString> groups;
    EXPECT_EQ(qvString::SplitGroups(qvString("(a(b)) (c)"), groups), 3u);
    EXPECT_STREQ(groups[0].c_str(), "(a(b))");
    EXPECT_STREQ(groups[1].c_str(), "(b)");
    EXPECT_STREQ(groups[2].c_str(), "(c)");
    EXPECT_EQ(qvString::SplitGroups(qvString(), groups), 0u);
    EXPECT_TRUE(qvString("1-1").HasOperator());
    EXPECT_FALSE(qvString("11").HasOperator());
}
