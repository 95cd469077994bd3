// expressions_test.cpp - the evaluator and the operators, run on tokenised text.
#include "board/board.h"
#include "core/Ostrel.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tokenised form of the expression, as PRINT would hand it over (after the PRINT byte).
std::vector<unsigned char> Tok(const std::string &expr) {
    std::string line = "PRINT " + expr;
    strcpy((char *)inpbuf, line.c_str());
    tokenise(1);
    size_t n = 0;
    while (!(tknbuf[n] == 0 && tknbuf[n + 1] == 0)) n++;
    return std::vector<unsigned char>(tknbuf + 1, tknbuf + n + 2);
}

struct Out {
    int t = -1;
    double f = NAN;
    int64_t i = 0x5A5A;
    std::string s;
    size_t end = 0; // where evaluate stopped, as an offset into the tokenised text
};

Out Eval(const std::string &expr, int want = T_NOTYPE, int flags = 0) {
    std::vector<unsigned char> b = Tok(expr);
    Out o;
    unsigned char *sp = nullptr;
    o.t = want;
    unsigned char *e = evaluate(b.data(), &o.f, &o.i, &sp, &o.t, flags);
    if (o.t == T_STR) o.s.assign((const char *)sp + 1, *sp);
    o.end = (size_t)(e - b.data());
    return o;
}


std::string EvalError(const std::string &expr, int want = T_NOTYPE) {
    return ErrorOf([&] { Eval(expr, want); });
}

// A variable set up directly in the table, the way an assignment leaves it.
void SetNumber(const char *name, double v) {
    std::vector<unsigned char> b = Tok(name);
    *(double *)findvar(b.data(), 0) = v;
}
void SetString(const char *name, const std::string &v) {
    std::vector<unsigned char> b = Tok(name);
    unsigned char *s = (unsigned char *)findvar(b.data(), 0);
    *s = (unsigned char)v.size();
    memcpy(s + 1, v.data(), v.size());
}

class Expr : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshInterpreter();
    }
    void TearDown() override { ClearRuntime(); }
};

constexpr int64_t MIN64 = INT64_MIN, MAX64 = INT64_MAX;

// 3 to the power 2^62 in wrapping 64-bit arithmetic: 62 squarings of 3.
int64_t ThreeToTwoTo62() {
    uint64_t b = 3;
    for (int k = 0; k < 62; k++) b *= b;
    return (int64_t)b;
}
// 3 to the power n by repeated multiplication, wrapping.
int64_t ThreeTo(int n) {
    uint64_t r = 1;
    for (int k = 0; k < n; k++) r *= 3;
    return (int64_t)r;
}

TEST_F(Expr, IntegerResults) {
    struct Case {
        const char *expr;
        int64_t want;
    } cases[] = {
        // precedence and associativity
        {"2 + 3 * 4", 14}, {"(2 + 3) * 4", 20}, {"10 - 2 - 3", 5}, {"2 ^ 3 ^ 2", 64}, {"-2 ^ 2", 4},
        {"1 < 2 = 1", 1}, {"2 = 2 < 3", 0}, {"1 + 2 = 3 AND 4 > 3", 1}, {"1 OR 2 AND 4", 0},
        {"1 << 2 + 1", 8}, {"NOT 0", 1}, {"NOT 5", 0}, {"NOT 0 + 1", 2},
        // integer division and remainder
        {"7 \\ 2", 3}, {"-7 \\ 2", -3}, {"-7 MOD 3", -1}, {"7 MOD -3", 1}, {"7.6 \\ 2", 4},
        {"5.5 MOD 4", 2},
        // powers
        {"2 ^ 0", 1}, {"3 ^ 40", ThreeTo(40)}, {"3 ^ 1000003", ThreeTo(1000003)}, {"3 ^ 4611686018427387904", ThreeToTwoTo62()},
        {"(-1) ^ 9223372036854775807", -1}, {"0 ^ 0", 1},
        // shifts use the low 8 bits of the count; 64 and more shift everything out
        {"1 << 63", MIN64}, {"-1 >> 60", 15}, {"1 << 64", 0}, {"1 << 256", 1}, {"1 << 255", 0},
        {"-1 >> 64", 0}, {"-1 >> 63", 1}, {"1 << -1", 0}, {"2.5 << 1", 6},
        // bitwise
        {"6 AND 3", 2}, {"6 OR 3", 7}, {"6 XOR 3", 5}, {"1.5 AND 3", 2}, {"-1 AND &HFF", 255},
        // comparisons never overflow and give 1 or 0
        {"9223372036854775807 > -1", 1}, {"-9223372036854775807 < 1", 1}, {"2 <> 2", 0},
        {"2 >= 2", 1}, {"2 => 3", 0}, {"2 <= 2", 1}, {"3 =< 2", 0}, {"1 = 1.0", 1}, {"1 < 1.5", 1},
        {"\"abc\" < \"abd\"", 1}, {"\"B\" < \"a\"", 1}, {"\"ab\" < \"abc\"", 1}, {"\"ab\" = \"ab\"", 1},
        {"\"ab\" > \"ab\"", 0}, {"\"b\" >= \"ab\"", 1},
        // literals
        {"&HFF", 255}, {"&hff", 255}, {"&O17", 15}, {"&B101", 5}, {"&H", 0}, {"&HFFFFFFFFFFFFFFFF", -1},
        {"&H1FFFFFFFFFFFFFFFF", -1}, {"1000", 1000}, {"99999999999999999999", MAX64},
        {"-99999999999999999999", MIN64},
        // wrapping without undefined behaviour
        {"9223372036854775807 + 1", MIN64}, {"-9223372036854775807 - 2", MAX64},
        {"4611686018427387904 * 2", MIN64}, {"-9223372036854775808", MIN64},
        {"-9223372036854775808 \\ -1", MIN64}, {"-9223372036854775808 MOD -1", 0},
        {"-(-9223372036854775807 - 1)", MIN64}, {"- -3", 3},
        // unary plus is the plain value
        {"+5", 5}, {"+(2 * 3)", 6}, {"2 * +3", 6}, {"+ 4", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        Out o = Eval(c.expr);
        EXPECT_EQ(o.t, T_INT);
        EXPECT_EQ(o.i, c.want);
    }
}

TEST_F(Expr, FloatResults) {
    struct Case {
        const char *expr;
        double want;
    } cases[] = {
        {"7 / 2", 3.5}, {"6 / 2", 3}, {"2 ^ -1", 0.5}, {"2 ^ -2", 0.25}, {"2.0 ^ 3", 8},
        {"1 + 0.5", 1.5}, {"0.5 + 1", 1.5}, {"2.5 * 2", 5}, {"1 - 0.25", 0.75}, {"1E3", 1000},
        {".5", 0.5}, {"1.5E-3", 0.0015}, {"2e+2", 200}, {"-.25", -0.25}, {"+1.5", 1.5},
        {"0.1 + 0.2", 0.1 + 0.2}, {"NOT 0.0", 1}, {"NOT 2.5", 0}, {"-2.5 ^ 2", 6.25},
        {"1E400", INFINITY}, {"-1E400", -INFINITY}, {"1E-400", 0},
        {"12345678901234567890123456.789", 12345678901234567890123456.789}, // 30 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        Out o = Eval(c.expr);
        EXPECT_EQ(o.t, T_NBR);
        EXPECT_EQ(o.f, c.want);
    }
}

// A square or cube of a whole number is worked out as a product: it must be the library's power,
// bit for bit (the sign of a zero too), at the ends of the ranges where the product is taken and
// just outside them.
TEST(FloatPower, IsTheLibrarysPower) {
    // the library's own, called at run time (the compiler works out a constant power itself,
    // correctly rounded, which the library's is not always)
    static double (*volatile libpow)(double, double) = static_cast<double (*)(double, double)>(std::pow);
    const double bases[] = {0.0, -0.0, 1, -1, 2, -3, 7, 10, 46341, 94906265, -94906267, 131071, 131072,
                            -131072, 131073, 2097151, 67108863, 67108864, -67108864, 67108865, 0.5,
                            -2.5, 1e-300, 3.0000001, 1e300, INFINITY, -INFINITY, NAN};
    for (double b : {2.0, 3.0, 4.0, 0.5, -2.0}) {
        for (double a : bases) {
            SCOPED_TRACE(std::to_string(a) + " ^ " + std::to_string(b));
            double want = libpow(a, b), got = FloatPower(a, b);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(got, want);
                EXPECT_EQ(std::signbit(got), std::signbit(want));
            }
        }
    }
    // every whole number's square up to 2^26 (the range walked in steps that cross many binades)
    for (int64_t a = 1; a <= 67108864; a = a * 3 / 2 + 1) {
        EXPECT_EQ(FloatPower((double)a, 2), libpow((double)a, 2.0)) << a;
        EXPECT_EQ(FloatPower((double)-a, 3), libpow((double)-a, 3.0)) << a;
    }
}

TEST_F(Expr, NotANumberComparesEqual) {
    // inf - inf is NaN; no error is raised for it
    const char *nan = "(1E308 * 10 - 1E308 * 10)";
    struct Case {
        const char *op;
        int64_t want;
    } cases[] = {{"=", 1}, {"<>", 0}, {"<", 0}, {">", 0}, {"<=", 1}, {">=", 1}};
    EXPECT_TRUE(std::isnan(Eval(nan).f));
    for (const Case &c : cases) {
        std::string e = std::string(nan) + " " + c.op + " 1";
        SCOPED_TRACE(e);
        EXPECT_EQ(Eval(e).i, c.want);
    }
}

TEST_F(Expr, Strings) {
    EXPECT_EQ(Eval("\"ab\" + \"cd\"").s, "abcd");
    EXPECT_EQ(Eval("\"\" + \"\"").s, "");
    EXPECT_EQ(Eval("\"a:b\"").s, "a:b");
    EXPECT_EQ(Eval("(\"x\")").t, T_STR);
    SetString("a$", std::string(200, 'x'));
    SetString("b$", std::string(55, 'y'));
    Out o = Eval("a$ + b$");
    EXPECT_EQ(o.s, std::string(200, 'x') + std::string(55, 'y'));
    EXPECT_EQ(EvalError("a$ + b$ + \"z\""), "String too long");
    // the operands are left alone
    EXPECT_EQ(Eval("a$").s.size(), 200u);
}

TEST_F(Expr, Errors) {
    struct Case {
        const char *expr;
        const char *msg;
    } cases[] = {
        {"1 / 0", "Divide by zero"}, {"1.5 / 0.0", "Divide by zero"}, {"1 \\ 0", "Divide by zero"},
        {"1 MOD 0", "Divide by zero"}, {"1 \\ 0.4", "Divide by zero"},
        {"\"a\" + 1", "Incompatible types in expression"}, {"1 = \"a\"", "Incompatible types in expression"},
        {"\"a\" - \"b\"", "Invalid operator"}, {"\"a\" * \"b\"", "Invalid operator"},
        {"\"a\" AND \"b\"", "Invalid operator"}, {"\"a\" ^ \"b\"", "Invalid operator"},
        {"1 NOT 2", "Syntax error"}, {"NOT \"a\"", "Expected a number"}, {"-\"a\"", "Expected a number"},
        {"+\"a\"", "Expected a number"}, {"&X1", "Type prefix"}, {"&5", "Type prefix"},
        {"5 6", "Expression syntax"}, {"1 THEN", "Expression syntax"}, {"(1 + 2", "No closing bracket"},
        {"1 +", "Syntax"}, {"* 2", "Syntax"}, {"", "Syntax"}, {")", "Syntax"}, {"1 + TO", "Syntax"},
        {"1E19 AND 1", "Number too large"}, {"1 << 1E30", "Number too large"},
        {"1234567890123456789012345678901", "Expression syntax"}, // the 31st digit is left over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(EvalError(c.expr), c.msg);
    }
}

TEST_F(Expr, WhatMayFollow) {
    // the end, a comma, a closing bracket or a comment end an expression
    EXPECT_EQ(Eval("1 + 2 'three").i, 3);
    EXPECT_EQ(Eval("1 + 2 , 4").i, 3);
    EXPECT_EQ(Eval("1 + 2 ) 4").i, 3);
    // a separator word ends it too, and without the check the caller gets the position
    std::vector<unsigned char> b = Tok("1 + 2 THEN 5");
    Out o = Eval("1 + 2 THEN 5", T_NOTYPE, E_NOERROR);
    EXPECT_EQ(o.i, 3);
    EXPECT_EQ(b[o.end], tokenTHEN);
}

TEST_F(Expr, RequestedTypes) {
    // a number request fills both numeric outputs; the reported type is the result's own
    Out o = Eval("7", T_NBR);
    EXPECT_EQ(o.t, T_INT);
    EXPECT_EQ(o.f, 7.0);
    EXPECT_EQ(o.i, 7);
    struct Case {
        const char *expr;
        int64_t want;
    } rounding[] = {{"2.5", 3}, {"-2.5", -3}, {"2.4999", 2}, {"9223372036854775808.0", MAX64},
                    {"-9223372036854775808.0", MIN64}};
    for (const Case &c : rounding) {
        SCOPED_TRACE(c.expr);
        Out r = Eval(c.expr, T_INT);
        EXPECT_EQ(r.t, T_NBR);
        EXPECT_EQ(r.i, c.want);
    }
    EXPECT_EQ(EvalError("1E19", T_INT), "Number too large");
    EXPECT_EQ(EvalError("\"a\"", T_NBR), "Expected a number");
    EXPECT_EQ(EvalError("\"a\"", T_INT), "Expected a number");
    EXPECT_EQ(EvalError("1", T_STR), "Expected a string");
}

TEST_F(Expr, EntryPoints) {
    std::vector<unsigned char> b = Tok("3 * 2");
    EXPECT_EQ(getnumber(b.data()), 6.0);
    b = Tok("2.5");
    EXPECT_EQ(getinteger(b.data()), 3);
    b = Tok("\"ab\" + \"c\"");
    EXPECT_STREQ(getCstring(b.data()), "abc");
    unsigned char *s = getstring(b.data());
    EXPECT_EQ(std::string((char *)s + 1, *s), "abc");

    b = Tok("10");
    EXPECT_EQ(getint(b.data(), 1, 10), 10);
    b = Tok("11");
    EXPECT_EQ(ErrorOf([&] { getint(b.data(), 1, 10); }), "% is invalid (valid is % to %)");
    b = Tok("-10000000000");
    EXPECT_EQ(ErrorOf([&] { getint(b.data(), 0, 255); }), "% is invalid (valid is % to %)");

    int t = T_NOTYPE;
    b = Tok("1 + 1.5");
    void *v = DoExpression(b.data(), &t);
    EXPECT_EQ(t, T_NBR);
    EXPECT_EQ(*(double *)v, 2.5);
    t = T_NOTYPE;
    b = Tok("\"q\"");
    v = DoExpression(b.data(), &t);
    EXPECT_EQ(t, T_STR);
    EXPECT_EQ(((unsigned char *)v)[0], 1);
    EXPECT_EQ(((unsigned char *)v)[1], 'q');
}

TEST_F(Expr, Variables) {
    SetNumber("b", 7);
    SetNumber("x", 0.5);
    EXPECT_EQ(Eval("+B").f, 7.0);
    EXPECT_EQ(Eval("-b * 2").f, -14.0);
    EXPECT_EQ(Eval("NOT b").f, 0.0);
    EXPECT_EQ(Eval("b + x").f, 7.5);
    // a name not seen before is a float 0
    Out o = Eval("fresh + 1");
    EXPECT_EQ(o.t, T_NBR);
    EXPECT_EQ(o.f, 1.0);
    std::vector<unsigned char> n = Tok("n%");
    *(int64_t *)findvar(n.data(), 0) = 40;
    o = Eval("n% + 2");
    EXPECT_EQ(o.t, T_INT);
    EXPECT_EQ(o.i, 42);
    SetString("s$", "hi");
    EXPECT_EQ(Eval("s$ + \"!\"").s, "hi!");
}

TEST_F(Expr, FunctionCalls) {
    // the handler gets its bracketed text whole, commas and inner calls included
    Out o = Eval("LEN(\"a,b\" + MID$(\"xyz\", 2)) * 2");
    EXPECT_EQ(o.t, T_INT);
    EXPECT_EQ(o.i, 10);
    EXPECT_EQ(Eval("LEN(LEFT$(\"abcd\", LEN(\"xyz\"))) + 1").i, 4);
    EXPECT_EQ(Eval("LEFT$(\"abc\", 2) + \"!\"").s, "ab!");
    o = Eval("PI * 2"); // a function without brackets
    EXPECT_EQ(o.t, T_NBR);
    EXPECT_EQ(o.f, 2 * 3.141592653589793);
    EXPECT_EQ(Eval("-LEN(\"ab\") ^ 2").i, 4);
}

TEST_F(Expr, NestedEvaluationInSubscripts) {
    // subscripts are expressions evaluated in the middle of the outer expression
    std::vector<unsigned char> d = Tok("a(5)");
    double *a = (double *)findvar(d.data(), V_DIM_VAR);
    for (int k = 0; k <= 5; k++) a[k] = 10 * k;
    d = Tok("i%(3)");
    int64_t *ia = (int64_t *)findvar(d.data(), V_DIM_VAR);
    for (int k = 0; k <= 3; k++) ia[k] = k + 1;
    EXPECT_EQ(Eval("1 + a(i%(1) * 2) * 2").f, 81.0);
    EXPECT_EQ(Eval("a(i%(i%(0))) + a(5)").f, 70.0);
    EXPECT_EQ(Eval("a((1 + 1) * 2)").f, 40.0);
}

} // namespace
