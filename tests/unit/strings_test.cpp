// strings_test.cpp - counted strings, number formatting, float to integer and makeargs.
#include "board/board.h"
#include "core/Ostrel.h"
#include "sim/memory.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

class Strings : public ::testing::Test {
  protected:
    // Both are process-wide settings of the interpreter, kept here so that TearDown can hand them
    // back unchanged to tests of other fixtures.
    int savedAbort = 0, savedDepth = 0;
    void SetUp() override {
        MapBoardMemory();
        // The board address is a 32-bit number; it is widened through uintptr_t to become a host
        // pointer. It is set after the memory is mapped and before InitBasic runs.
        RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
        InitBasic(); // the keyword bytes: tokenTHEN, tokenELSE, the table sizes
        // errors unwind as under ON ERROR SKIP: the message is recorded, nothing is printed
        savedAbort = OptionErrorAbort;
        savedDepth = StatementDepth;
        OptionErrorAbort = 1;
        StatementDepth = 1;
    }
    void TearDown() override {
        OptionErrorAbort = savedAbort;
        StatementDepth = savedDepth;
    }
};

// A counted string from text (test strings are short).
std::vector<unsigned char> M(const std::string &s) {
    // Byte 0 is the count and the text follows it. The block has its full size from the start, so
    // a test can append to it or convert it in place. The text may have at most 255 characters,
    // since the count is a single byte.
    std::vector<unsigned char> v(STRINGSIZE, 0);
    v[0] = (unsigned char)s.size();
    memcpy(v.data() + 1, s.data(), s.size());
    return v;
}
// The length comes from the count byte, not from a terminator, so zero bytes inside the text take
// part in the comparison.
std::string AsText(const unsigned char *m) { return std::string((const char *)m + 1, *m); }

std::string Fmt(double f, int m, int n, unsigned char ch = ' ') {
    char buf[512];
    // The buffer starts without any zero byte, so the returned text ends in the right place only
    // if FloatToStr writes its own terminator.
    memset(buf, 'X', sizeof buf);
    FloatToStr(buf, f, m, n, ch);
    return buf;
}

// ---- number formatting ----

TEST_F(Strings, FloatToStrAutomatic) {
    struct Case {
        double value;
        const char *text;
    };
    // 999 decimals asks for the automatic form: six significant digits with trailing zeros
    // dropped, or an exponent with five decimals from 1e6 upwards and below 0.0001. The unrounded
    // value picks the form: 999999.6 is still below 1e6, so it prints as 1000000, while 1000000
    // itself prints as 1.00000e+06.
    const Case cases[] = {
        {0, "0"},
        {-1, "-1"},
        {3.14159265, "3.14159"},
        {1.0 / 3, "0.333333"},
        {2.0 / 3, "0.666667"},
        {123.456789, "123.457"},
        {123456.7, "123457"},
        {999999.6, "1000000"},
        {1000000, "1.00000e+06"},
        {1234567, "1.23457e+06"},
        {0.0001, "0.0001"},
        {0.00001234, "1.23400e-05"},
        {0.000123456789, "0.000123457"},
        {-0.5, "-0.5"},
        {1E-10, "1.00000e-10"},
        {-1234567, "-1.23457e+06"},
    };
    for (const Case &c : cases) EXPECT_EQ(Fmt(c.value, 0, 999), c.text) << c.value;
}

TEST_F(Strings, FloatToStrOtherForms) {
    // A positive decimals value gives fixed notation, a negative one the exponent form with that
    // many decimals. For finite numbers the width counts the characters before the decimal point,
    // sign included, and a negative width also asks for a plus sign.
    struct Case {
        double value;
        int width, decimals;
        unsigned char pad;
        const char *text;
    };
    // With width 6, 3.14159 gets five spaces so that five spaces and the 3 make six; with width -6
    // it gets four, as the plus sign takes one place. Halves go away from zero in fixed notation
    // (2.5 gives 3), but 1234.5 with three exponent decimals gives 1.234. A small negative such as
    // -0.004 keeps its sign after rounding to zero, whereas -0.0 prints without one.
    const Case cases[] = {
        {3.14159, 0, 2, ' ', "3.14"},
        {-0.004, 0, 2, ' ', "-0.00"},
        {2.5, 0, 0, ' ', "3"},
        {-2.5, 0, 0, ' ', "-3"},
        {3.14159, 6, 2, ' ', "     3.14"},
        {3.14159, -6, 2, ' ', "    +3.14"},
        {-3.14159, 6, 2, '0', "0000-3.14"},
        {1234.5, 0, -3, ' ', "1.234e+03"},
        {0.00012345, 0, -2, ' ', "1.23e-04"},
        // more of the same rules
        {0, 3, 999, ' ', "  0"},
        {-0.0, 0, 999, ' ', "0"},
        {-0.0, 0, 2, ' ', "0.00"},
        {-0.004, 6, 2, '0', "0000-0.00"},  // negative zero padded like IntToStrPad's
        {-0.004, -6, 2, ' ', "    -0.00"}, // no plus sign for it
        {5, 3, 2, 0x80 | '0', "005.00"},   // the pad character's top bit is ignored
        {1234567, 4, 999, ' ', "   1.23457e+06"},
        {1.5, 0, 3, ' ', "1.500"},
        {100, 0, 999, ' ', "100"},
        {1e300, 0, 999, ' ', "1.00000e+300"},
        {DBL_MAX, 0, 999, ' ', "1.79769e+308"},
        {-5.5e-7, 0, -1, ' ', "-5.5e-07"},
        {0, 0, -2, ' ', "0.00e+00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Fmt(c.value, c.width, c.decimals, c.pad), c.text)
            << c.value << " width " << c.width << " decimals " << c.decimals;
}

TEST_F(Strings, FloatToStrMends) {
    struct Case {
        double value;
        int width, decimals;
        const char *text;
    };
    // For inf and nan the width covers the whole text: width 5 puts two spaces before inf.
    // Rounding can carry into the exponent: 999.96 is 9.9996e+02, which at three decimals becomes
    // 10.000 and must be written as 1.000e+03. The subnormal -1e-320 prints as -9.99989e-321
    // because that is the nearest value a double can store.
    const Case cases[] = {
        // not-finite values
        {std::numeric_limits<double>::infinity(), 0, 999, "inf"},
        {-std::numeric_limits<double>::infinity(), 0, 999, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 0, 999, "nan"},
        {std::numeric_limits<double>::infinity(), 5, 2, "  inf"},
        {std::numeric_limits<double>::infinity(), -5, 2, " +inf"},
        {-std::numeric_limits<double>::quiet_NaN(), 4, -3, " nan"},
        // below 1e-308: subnormals keep a true mantissa and exponent
        {DBL_MIN, 0, 999, "2.22507e-308"},
        {1e-310, 0, 999, "1.00000e-310"},
        {-1e-320, 0, 999, "-9.99989e-321"},
        {std::numeric_limits<double>::denorm_min(), 0, 999, "4.94066e-324"},
        {std::numeric_limits<double>::denorm_min(), 0, -2, "4.94e-324"},
        // a mantissa that rounds up to 10 raises the exponent
        {9999999.5, 0, 999, "1.00000e+07"},
        {-9999999.5, 0, 999, "-1.00000e+07"},
        {0.000099999999, 0, 999, "1.00000e-04"},
        {9.96, 0, -1, "1.0e+01"},
        {999.96, 0, -3, "1.000e+03"},
        // an integer part past the 64-bit range: exponent form with the same decimals
        {1e30, 0, 2, "1.00e+30"},
        {-1e19, 0, 0, "-1e+19"},
        {9.2e18, 0, 1, "9200000000000000000.0"}, // still within the range: all digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(Fmt(c.value, c.width, c.decimals), c.text)
            << c.value << " width " << c.width << " decimals " << c.decimals;
}

TEST_F(Strings, IntToStr) {
    struct Case {
        int64_t value;
        unsigned base;
        const char *text;
    };
    // Base 10 is signed; the other bases show the 64 bits as an unsigned number. Hence -1 in octal
    // starts with a 1: 21 digits of three bits cover 63 bits and one bit is left over. INT64_MIN
    // is included because its magnitude does not fit in an int64_t.
    const Case cases[] = {
        {-1, 16, "FFFFFFFFFFFFFFFF"},
        {-1, 10, "-1"},
        {0, 10, "0"},
        {0, 2, "0"},
        {1234567890, 10, "1234567890"},
        {INT64_MAX, 10, "9223372036854775807"},
        {INT64_MIN, 10, "-9223372036854775808"},
        {INT64_MIN, 16, "8000000000000000"},
        {255, 2, "11111111"},
        {-1, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {-1, 8, "1777777777777777777777"},
        {10, 16, "A"},
        {35, 36, "Z"},
        {255, 0, "255"}, // no base: decimal
    };
    for (const Case &c : cases) {
        // The longest result is 64 binary digits and the terminator, 65 bytes.
        char buf[80];
        IntToStr(buf, c.value, c.base);
        EXPECT_STREQ(buf, c.text) << c.value << " base " << c.base;
    }
}

TEST_F(Strings, IntToStrPad) {
    struct Case {
        int64_t value;
        signed char pad;
        int width, base;
        const char *text;
    };
    // Here the width counts the whole text with its sign. INT64_MIN takes 20 characters, so width
    // -22 adds two spaces; the minus sign stands and no plus is added. A negated pad character
    // marks a zero that came from a negative number, and the padding itself uses the positive
    // character.
    const Case cases[] = {
        {5, ' ', 3, 10, "  5"},
        {5, ' ', -3, 10, " +5"},
        {0, ' ', -3, 10, " +0"},
        {-5, ' ', -3, 10, " -5"},
        {-5, '0', 4, 10, "00-5"},       // padding goes in front of the sign
        {0, -' ', 4, 10, "  -0"},       // negative zero
        {0, -'0', 4, 10, "00-0"},
        {0, -' ', -3, 10, " -0"},       // a negative pad character suppresses the plus sign
        {12345, ' ', 2, 10, "12345"},   // never cut
        {255, '0', 4, 16, "00FF"},
        {-1, ' ', 0, 16, "FFFFFFFFFFFFFFFF"},
        {INT64_MIN, ' ', -22, 10, "  -9223372036854775808"},
    };
    for (const Case &c : cases) {
        char buf[80];
        IntToStrPad(buf, c.value, c.pad, c.width, c.base);
        EXPECT_STREQ(buf, c.text) << c.value << " width " << c.width;
    }
}

// ---- floats to integers ----

TEST_F(Strings, FloatToInt32) {
    struct Case {
        double value;
        int32_t result;
    };
    // Halves round away from zero. The accepted range reaches half a unit past both limits, and
    // these edge values are clamped: 2147483647.5 would round to 2147483648 but gives 2147483647.
    const Case cases[] = {
        {2147483647.5, 2147483647}, {2147483647.4, 2147483647}, {-2147483648.5, INT32_MIN},
        {-2.5, -3},                 {2.5, 3},                   {1.49, 1},
        {-0.4, 0},                  {0.5, 1},                   {-0.5, -1},
        {0, 0},                     {-2147483648.0, INT32_MIN}, {123456.7, 123457},
    };
    for (const Case &c : cases) EXPECT_EQ(FloatToInt32(c.value), c.result) << c.value;
    // 2147483647.6 and -2147483648.6 lie just outside the half unit that is still accepted, so
    // they must raise the error instead of being clamped.
    for (double bad : {2147483647.6, -2147483648.6, 1e10, -1e300, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(ErrorOf([bad] { FloatToInt32(bad); }), "Number too large") << bad;
}

TEST_F(Strings, FloatToInt64) {
    // 2^63 is exact as a double but one more than INT64_MAX; it is accepted and clamped. Doubles
    // just below it are 1024 apart, so two63 - 1024 is the largest that converts without clamping.
    const double two63 = std::ldexp(1.0, 63);
    struct Case {
        double value;
        int64_t result;
    };
    const Case cases[] = {
        {two63, INT64_MAX},
        {-two63, INT64_MIN},
        {two63 - 1024, INT64_C(9223372036854774784)}, // the largest double below 2^63
        {-2.5, -3},
        {2.5, 3},
        {1e18, INT64_C(1000000000000000000)},
        {-0.49, 0},
        {9007199254740993.0, INT64_C(9007199254740992)}, // the double is 2^53
    };
    for (const Case &c : cases) EXPECT_EQ(FloatToInt64(c.value), c.result) << c.value;
    // nextafter gives the first double beyond each limit, 2048 away from 2^63, so the check has to
    // be exact at the boundary.
    for (double bad : {1e19, -1e19, std::nextafter(two63, 1e300), std::nextafter(-two63, -1e300),
                       std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(ErrorOf([bad] { FloatToInt64(bad); }), "Number too large") << bad;
}

// ---- counted strings and text ----

TEST_F(Strings, Mstrcmp) {
    struct Case {
        const char *a, *b;
        int result;
    };
    // The result is exactly -1, 0 or 1. The first differing byte decides, and when one string is
    // the beginning of the other the shorter one is lower. As a signed char 0x80 would be negative
    // and sort before "a".
    const Case cases[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"B", "a", -1},     {"abc", "abc", 0}, {"", "", 0},       {"", "a", -1},
        {"\x80", "a", 1},   // bytes compare unsigned
        {"Abc", "abc", -1}, // case matters
    };
    for (const Case &c : cases) EXPECT_EQ(Mstrcmp(M(c.a).data(), M(c.b).data()), c.result) << c.a << " / " << c.b;
}

TEST_F(Strings, CountedStringCopyAndConcatenate) {
    auto d = M("Hello");
    // The literal becomes a std::string that stops at its zero byte, so M stores a count of 2. The
    // next source is built with an explicit length of 3 to carry the zero byte along.
    Mstrcpy(d.data(), M("ab\0c").data());
    EXPECT_EQ(d[0], 2);
    auto s = M(std::string("x\0y", 3));
    Mstrcpy(d.data(), s.data());
    EXPECT_EQ(AsText(d.data()), std::string("x\0y", 3)); // any byte may occur
    Mstrcat(d.data(), M(", more").data());
    EXPECT_EQ(AsText(d.data()), std::string("x\0y, more", 9));
    // Source and destination are the same block. The old length has to be used for the copy, or
    // the growing count would change how much is appended.
    auto self = M("ab");
    Mstrcat(self.data(), self.data());
    EXPECT_EQ(AsText(self.data()), "abab");
    // 200 + 55 fills the string to the largest count a byte can hold. One more character must be
    // refused before the block changes, which the count of 255 after the error confirms.
    auto full = M(std::string(200, 'a'));
    Mstrcat(full.data(), M(std::string(55, 'b')).data());
    EXPECT_EQ(full[0], 255);
    // mend: a sum past 255 is refused instead of writing past the block
    EXPECT_EQ(ErrorOf([&] { Mstrcat(full.data(), M("c").data()); }), "String too long");
    EXPECT_EQ(full[0], 255);
}

TEST_F(Strings, MtoCAndCtoM) {
    auto m = M("hello");
    // The conversion works in place: the text moves down one byte over the count and gains a
    // terminator, and CtoM moves it up again to make room for the count. Both return the pointer
    // they were given.
    EXPECT_EQ(MtoC(m.data()), m.data());
    EXPECT_STREQ((char *)m.data(), "hello");
    EXPECT_EQ(CtoM(m.data()), m.data());
    EXPECT_EQ(AsText(m.data()), "hello");
    // For an empty string the count byte and the terminator are the same zero, so byte 0 is right
    // in both forms.
    unsigned char empty[4] = {0, 'x', 'x', 'x'};
    MtoC(empty);
    EXPECT_EQ(empty[0], 0);
    CtoM(empty);
    EXPECT_EQ(empty[0], 0);

    std::vector<unsigned char> t(300, 'a');
    // A terminator at index 255 makes a text of 255 characters, the longest a count can describe.
    // The next case has 256, and its first byte stays "a" because the length is checked before
    // anything moves.
    t[255] = 0;
    CtoM(t.data());
    EXPECT_EQ(t[0], 255);
    std::vector<unsigned char> longer(300, 'a');
    longer[256] = 0;
    EXPECT_EQ(ErrorOf([&] { CtoM(longer.data()); }), "String too long");
    EXPECT_EQ(longer[0], 'a'); // untouched
}

TEST_F(Strings, StrEqualAndMakeUpper) {
    EXPECT_EQ(str_equal((const unsigned char *)"Print", (const unsigned char *)"PRINT"), 1);
    EXPECT_EQ(str_equal((const unsigned char *)"Print", (const unsigned char *)"PRINTS"), 0);
    EXPECT_EQ(str_equal((const unsigned char *)"", (const unsigned char *)""), 1);
    // "[" and "{" differ by 0x20, just like a capital and its small letter, so a comparison that
    // simply masked that bit would wrongly find them equal.
    EXPECT_EQ(str_equal((const unsigned char *)"a[", (const unsigned char *)"A{"), 0); // ASCII letters only
    unsigned char t[] = "abc xyz_09{}\xe9";
    makeupper(t);
    EXPECT_STREQ((char *)t, "ABC XYZ_09{}\xe9");
}

TEST_F(Strings, CheckString) {
    struct Case {
        const char *text;
        const char *keyword;
        int offset; // of the result, -1 for none
    };
    // The offset points just behind the keyword, with leading spaces counted: two spaces and four
    // letters give 6. The keyword must end there, so a following letter or "(" is no match, while
    // a space, a comma, an apostrophe or the end of the text is.
    const Case cases[] = {
        {"skip 3", "SKIP", 4}, {"SKIP", "SKIP", 4},   {"SKIPPY", "SKIP", -1}, {"  SkIp,1", "SKIP", 6},
        {"skip'x", "SKIP", 4}, {"ski", "SKIP", -1},   {"skip(1)", "SKIP", -1}, {"", "SKIP", -1},
        {"x skip", "SKIP", -1}, {"restart", "RESTART", 7},
    };
    for (const Case &c : cases) {
        unsigned char *t = (unsigned char *)c.text;
        unsigned char *r = checkstring(t, c.keyword);
        if (c.offset < 0) EXPECT_EQ(r, nullptr) << c.text;
        else EXPECT_EQ(r, t + c.offset) << c.text;
    }
}

TEST_F(Strings, GetCloseBracket) {
    const unsigned char fn = 0x98; // Mid$(
    // The test texts contain this byte directly. If the keyword table assigned another value, they
    // would no longer hold a function keyword, so the test stops here.
    ASSERT_EQ(GetTokenValue("Mid$("), fn);
    struct Case {
        std::string text;
        int offset; // of the matching ")", -1 for the error
    };
    // The keyword byte includes its own opening bracket. In the fourth text the ")" at offset 6
    // closes the function and the one at 7 matches the first "(". The byte is a separate string
    // because in a literal the "a" after \x98 would be read as one more hex digit.
    const Case cases[] = {
        {"(a)", 2},
        {"(a(b)c)d", 6},
        {"(\")\")", 4},                       // a bracket in a string does not count
        {"(" + std::string(1, (char)fn) + "a$,2))x", 7}, // a function keyword opens a level
        {"(a(b)", -1},
        {"(\")", -1},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> t(c.text.begin(), c.text.end());
        t.push_back(0);
        if (c.offset < 0) {
            EXPECT_EQ(ErrorOf([&] { getclosebracket(t.data()); }), "Expected closing bracket") << c.text;
        } else {
            EXPECT_EQ(getclosebracket(t.data()), t.data() + c.offset) << c.text;
        }
    }
}

// ---- makeargs ----

struct Split {
    std::string error;              // empty when it succeeded
    // Separators are entries too, in the order in which they occur in the text.
    std::vector<std::string> entries;
};

Split Args(const std::string &text, const std::string &delim, int maxargs = 20,
           size_t bufsize = MAKEARGS_BUFSIZE(20)) {
    std::vector<unsigned char> t(text.begin(), text.end());
    t.push_back(0);
    // The 64 bytes behind the stated size keep the value 0xEE unless makeargs_sized writes past
    // its limit. They are checked after an error as well, so a refused list must also stay within
    // bounds.
    std::vector<unsigned char> buf(bufsize + 64, 0xEE); // room to see an overrun
    std::vector<unsigned char *> argv(maxargs + 1, nullptr);
    unsigned char *p = t.data();
    int argc = -1;
    Split r;
    r.error = ErrorOf([&] { makeargs_sized(&p, maxargs, buf.data(), bufsize, argv.data(), &argc, delim.c_str()); });
    if (r.error == "(no error)") r.error.clear();
    EXPECT_EQ(p, t.data()) << "the text pointer is not advanced";
    for (size_t i = bufsize; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "overrun at " << i;
    // The entries are copied into strings here because the text and the buffer are gone once Args
    // returns.
    if (r.error.empty())
        for (int i = 0; i < argc; i++) r.entries.push_back((char *)argv[i]);
    return r;
}

using V = std::vector<std::string>;

TEST_F(Strings, MakeArgs) {
    // The byte is written out here; GetCloseBracket asserts that it is the value the keyword table
    // gives to Mid$(.
    const std::string MID(1, (char)0x98); // the keyword byte of "Mid$("
    struct Case {
        std::string text, delim;
        V entries;
        std::string error;
    };
    // An empty argument between two separators is stored as an empty entry, but nothing is stored
    // before a leading separator or after a trailing one: ",,a" gives four entries and "a," two.
    // An apostrophe starts a comment outside quotes, so in "(1,2 'x)" the bracket is never closed.
    // With "(" first in the delimiters the outer brackets are required and removed, text behind
    // them is ignored, and a missing one is a Syntax error.
    const Case cases[] = {
        {"a, b", ",", {"a", ",", "b"}, ""},
        {"a,,b", ",", {"a", ",", "", ",", "b"}, ""},
        {",a", ",", {",", "a"}, ""},
        {"a,", ",", {"a", ","}, ""},
        {",,a", ",", {",", "", ",", "a"}, ""},
        {"", ",", {}, ""},
        {"   ", ",", {}, ""},
        {"  a  ,  b c  ", ",", {"a", ",", "b c"}, ""},
        {"a;b,c", ";,", {"a", ";", "b", ",", "c"}, ""},
        {"a ' x, y", ",", {"a"}, ""},
        {"(x,1),2", ",", {"(x,1)", ",", "2"}, ""},
        {"\"a,b\",c", ",", {"\"a,b\"", ",", "c"}, ""},
        {"\"a(\",c", ",", {"\"a(\"", ",", "c"}, ""},
        {"\"abc", ",", {}, "Syntax"},
        {"(1", ",", {}, "Expected closing bracket"},
        // the bracketed form
        {"(1,2)", "(,", {"1", ",", "2"}, ""},
        {"  ( 1 , 2 ) tail,x", "(,", {"1", ",", "2"}, ""},
        {"1,2", "(,", {}, "Syntax"},
        {"(1,2", "(,", {}, "Syntax"},
        {"(1,2 'x)", "(,", {}, "Syntax"},
        {"()", "(,", {}, ""},
        // function keyword bytes keep their arguments whole
        {MID + "a$,2),3", ",", {MID + "a$,2)", ",", "3"}, ""},
        {"x+" + MID + "a$,(2)),3", ",", {"x+" + MID + "a$,(2))", ",", "3"}, ""},
        {MID + "a$,2", ",", {}, "Expected closing bracket"},
        // a stray ")" outside the bracketed form is text
        {"a),b", ",", {"a)", ",", "b"}, ""},
    };
    for (const Case &c : cases) {
        // The trace adds the text to failures raised inside Args too, such as an overrun or a
        // moved pointer.
        SCOPED_TRACE(c.text);
        Split s = Args(c.text, c.delim);
        EXPECT_EQ(s.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(s.entries, c.entries);
        }
    }
}

TEST_F(Strings, MakeArgsThenElseFlag) {
    // The cases below are built from these exact byte values, so a changed keyword table has to
    // stop the test here.
    ASSERT_EQ(tokenTHEN, 0xB4);
    ASSERT_EQ(tokenELSE, 0xB0);
    const std::string THEN(1, (char)0xB4), ELSE(1, (char)0xB0), MID(1, (char)0x98);
    const std::string delim = THEN + ELSE;
    struct Case {
        std::string text;
        V entries;
    };
    // A statement keyword can have the same byte value as ELSE or as a function keyword; its
    // position right after a separator, spaces skipped, tells them apart. In the last case the
    // first 0x98 is such a statement byte, while the second opens a bracket that must be closed.
    const Case cases[] = {
        {"a=1" + THEN + "x" + ELSE + "y", {"a=1", THEN, "x", ELSE, "y"}},
        // the statement byte after THEN has the value of ELSE: not a separator
        {"a" + THEN + ELSE + "x" + ELSE + "y", {"a", THEN, ELSE + "x", ELSE, "y"}},
        // ... and after a space too
        {"a" + THEN + " " + ELSE + " 5", {"a", THEN, ELSE + " 5"}},
        // the statement byte after THEN has the value of a function keyword: one byte, no brackets
        {"1" + THEN + " " + MID + " 10", {"1", THEN, MID + " 10"}},
        {"1" + ELSE + MID + " 10", {"1", ELSE, MID + " 10"}},
        // after that byte both meanings are back
        {"1" + THEN + MID + " " + MID + "a$,1)", {"1", THEN, MID + " " + MID + "a$,1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Split s = Args(c.text, delim);
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.entries, c.entries);
    }
    // without THEN in front, the function byte needs its closing bracket
    EXPECT_EQ(Args(MID + " 10", delim).error, "Expected closing bracket");
    // a THEN that is not a separator does not protect the following byte
    EXPECT_EQ(Args("1" + THEN + MID + " 10", ",").error, "Expected closing bracket");
}

TEST_F(Strings, MakeArgsMaximumCount) {
    EXPECT_EQ(Args("a,b,c", ",", 5).entries, (V{"a", ",", "b", ",", "c"}));
    // The limit counts separators as well as arguments: "a,b,c" makes five entries, so a limit of
    // 4 is exceeded.
    EXPECT_EQ(Args("a,b,c", ",", 4).error, "Syntax");
    EXPECT_EQ(Args("a,", ",", 1).error, "Syntax");
    EXPECT_EQ(Args("a,,b", ",", 4).error, "Syntax"); // the empty entry counts
    EXPECT_EQ(Args("a", ",", 1).entries, (V{"a"}));
}

TEST_F(Strings, MakeArgsNeverOverrunsItsBuffer) {
    // "abc" NUL "," NUL "def" NUL NUL-of-the-end: 10 bytes
    EXPECT_EQ(Args("abc,def", ",", 20, 10).entries, (V{"abc", ",", "def"}));
    // The sizes end the buffer at different points: 4 bytes hold "abc" and its terminator, 6 also
    // hold the separator, and 9 is one less than the size that worked above.
    for (size_t n : {0, 1, 4, 6, 9}) EXPECT_EQ(Args("abc,def", ",", 20, n).error, "Syntax") << n;
    // A bracketed group is copied whole: "(1,2)" and its terminator take 6 bytes, the comma and
    // its terminator the other 2, so nothing is left for the quoted string.
    EXPECT_EQ(Args("(1,2),\"xyz\"", ",", 20, 8).error, "Syntax");
    EXPECT_EQ(Args("\"long literal\"", ",", 20, 8).error, "Syntax");
}

TEST_F(Strings, GetargsHoldsLongListsOfShortNames) {
    std::string text;
    V expect;
    for (int i = 1; i <= 50; i++) {
        std::string n = "a" + std::to_string(i);
        if (i > 1) {
            text += ",";
            expect.push_back(",");
        }
        text += n;
        expect.push_back(n);
    }
    std::vector<unsigned char> t(text.begin(), text.end());
    t.push_back(0);
    unsigned char *p = t.data();
    {
        // getargs declares argc and argv in the enclosing scope, so each use needs its own block.
        // Fifty names and 49 commas make the 99 entries.
        getargs(&p, 99, ",");
        ASSERT_EQ(argc, 99);
        V got;
        for (int i = 0; i < argc; i++) got.push_back((char *)argv[i]);
        EXPECT_EQ(got, expect);
    }
    // the largest list a handler accepts: 100 one-letter arguments in a 199-character text
    std::string many = "a";
    // 100 letters and 99 commas are 199 characters and also 199 entries, each taking two bytes
    // with its terminator.
    for (int i = 1; i < 100; i++) many += ",a";
    std::vector<unsigned char> m(many.begin(), many.end());
    m.push_back(0);
    p = m.data();
    {
        getargs(&p, 199, ",");
        EXPECT_EQ(argc, 199);
        EXPECT_STREQ((char *)argv[198], "a");
    }
    // and the worst text of 255 characters, all separators, stops at the count, not the buffer
    std::string commas(255, ',');
    // A run of n commas gives n separators and n - 1 empty entries between them. 255 commas would
    // need 509 entries and are refused, while 100 commas make 199 and just fit.
    EXPECT_EQ(Args(commas, ",", 199, MAKEARGS_BUFSIZE(199)).error, "Syntax");
    EXPECT_EQ(Args(commas.substr(0, 100), ",", 199, MAKEARGS_BUFSIZE(199)).entries.size(), 199u);
}

} // namespace
