// variables_test.cpp - the variable table: lookup, creation, scope, arrays and clearing.
#include "board/board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tokenised text of a variable reference (as it stands after a PRINT keyword), kept alive for
// the duration of a test because findvar may be handed pointers into it.
std::vector<std::vector<unsigned char>> Texts;
unsigned char *T(const std::string &text) {
    strcpy((char *)inpbuf, ("PRINT " + text).c_str());
    tokenise(1);
    size_t n = 0;
    while (!(tknbuf[n] == 0 && tknbuf[n + 1] == 0)) n++;
    Texts.emplace_back(tknbuf + 1, tknbuf + n + 2);
    return Texts.back().data();
}

void *Find(const std::string &text, int action = 0) { return findvar(T(text), action); }
void *Dim(const std::string &text, int action = 0) { return findvar(T(text), V_DIM_VAR | action); }

std::string FindError(const std::string &text, int action = 0) {
    return ErrorOf([&] { Find(text, action); });
}

s_vartbl &Entry() { return vars()[VarIndex]; }

class Var : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshInterpreter();
    }
    void TearDown() override {
        ClearRuntime();
        Texts.clear();
    }
};

TEST_F(Var, NamesAndTypes) {
    double *a = (double *)Find("a");
    EXPECT_EQ(*a, 0.0); // a new plain name is a global float 0
    EXPECT_EQ(Entry().type, T_NBR);
    EXPECT_EQ(Entry().level, 0);
    EXPECT_STREQ(Entry().name, "A");
    *a = 5;
    EXPECT_EQ(Find("A"), a);
    EXPECT_EQ(Find("a!"), a);
    EXPECT_EQ(varcnt, 1);

    unsigned char *s = (unsigned char *)Find("name_1.x$");
    EXPECT_EQ(Entry().type, T_STR);
    EXPECT_STREQ(Entry().name, "NAME_1.X");
    EXPECT_EQ(Entry().size, 255);
    EXPECT_EQ(s[0], 0); // empty
    EXPECT_EQ(Find("NAME_1.X$"), s);

    // one entry per name: another type of the same name is refused
    Find("q$");
    EXPECT_EQ(FindError("q%"), "$ already declared");
    EXPECT_EQ(FindError("q"), "$ already declared");
    int64_t *n = (int64_t *)Find("n%");
    EXPECT_EQ(Entry().type, T_INT);
    EXPECT_EQ((void *)n, (void *)&Entry().val);
    EXPECT_EQ(FindError("n"), "$ already declared");

    // a type given by a type word makes the name usable without its suffix
    int64_t *k = (int64_t *)Dim("k", T_INT | T_IMPLIED);
    EXPECT_EQ(Entry().type, T_INT | T_IMPLIED);
    EXPECT_EQ(Find("k"), k);
    EXPECT_EQ(Find("k%"), k);
    EXPECT_EQ(FindError("k$"), "$ already declared");
}

TEST_F(Var, NameRules) {
    std::string n32(32, 'L'), n33(33, 'L');
    void *v = Find(n32 + "%");
    EXPECT_EQ(memcmp(Entry().name, n32.data(), 32), 0); // no room for, and no need of, a terminator
    Find(n32.substr(0, 31) + "%");                   // a prefix is another name
    EXPECT_NE(Find(n32.substr(0, 31) + "%"), v);
    EXPECT_EQ(Find(n32 + "%"), v);
    EXPECT_EQ(FindError("1a"), "Variable name");
    EXPECT_EQ(FindError("$"), "Variable name");
    EXPECT_EQ(FindError(n33), "Variable name");
    EXPECT_EQ(ErrorOf([] { Dim("c%", T_NBR | T_IMPLIED); }), "Conflicting variable type");
}

TEST_F(Var, RequestFlags) {
    EXPECT_EQ(FindError("ghost", V_NOFIND_ERR), "Cannot find $");
    EXPECT_EQ(Find("ghost", V_FIND), nullptr);
    EXPECT_EQ(varcnt, 0); // asking created nothing
    double *g = (double *)Find("ghost");
    EXPECT_EQ(Find("ghost", V_FIND), g);
    EXPECT_EQ(Find("ghost", V_NOFIND_ERR), g);
    EXPECT_EQ(ErrorOf([] { Dim("ghost"); }), "$ already declared");
    EXPECT_EQ(Find("fresh", V_DIM_VAR | V_FIND), nullptr);

    Dim("c", T_INT | T_IMPLIED | T_CONST);
    EXPECT_EQ(Entry().type, T_INT | T_IMPLIED | T_CONST);

    EXPECT_EQ(FindError("a(1)"), "Function or array $ not declared");
    EXPECT_EQ(FindError("a()", V_EMPTY_OK), "Function or array $ not declared");
    OptionExplicit = 1;
    EXPECT_EQ(FindError("x"), "Function or array $ not declared");
    EXPECT_EQ(Find("ghost"), g); // what exists is still found
    OptionExplicit = 0;

    DefaultType = T_NOTYPE;
    EXPECT_EQ(FindError("y"), "Variable type not specified");
    EXPECT_EQ(ErrorOf([] { Dim("y"); }), "Variable type not specified");
    EXPECT_EQ(FindError("y%"), "(no error)");
    EXPECT_EQ(FindError("ghost"), "$ already declared"); // a float, and floats are no default now
    EXPECT_EQ(ErrorOf([] { Dim("z", T_STR | T_IMPLIED); }), "(no error)");
    EXPECT_EQ(Entry().type, T_STR | T_IMPLIED);
}

TEST_F(Var, ArraysAndBounds) {
    double *a = (double *)Dim("a(10)");
    EXPECT_EQ(Entry().dims[0], 10);
    EXPECT_EQ(Entry().dims[1], 0);
    EXPECT_EQ(Find("a(0)"), a);
    EXPECT_EQ(Find("a(10)"), a + 10); // 11 elements with OPTION BASE 0
    EXPECT_EQ(Find("a(2.5)"), a + 3); // rounded half away from zero
    EXPECT_EQ(Find("a(a(0) + 4)"), a + 4);
    EXPECT_EQ(Find("a()", V_EMPTY_OK), a);
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {
        {"a(11)", "Index out of bounds"}, {"a(-1)", "Dimensions"}, {"a", "Array dimensions"},
        {"a(1, 1)", "Array dimensions"}, {"a(\"x\")", "Array dimensions"}, {"a()", "Dimensions"},
        {"a(,1)", "Dimensions"}, {"a(1,)", "Dimensions"}, {"a(1,,1)", "Syntax"}, {"a(1 2)", "Expression syntax"},
        {"a(1", "Syntax"}, {"a(1,2,3,4,5,6,7,8)", "Dimensions"}, {"a(1,2,3,4,5,6,7,8,9)", "Syntax"},
        {"a(3000000000)", "Index out of bounds"}, {"a(3E9)", "Number too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindError(c.text), c.msg);
    }

    // the first subscript varies fastest
    int64_t *m = (int64_t *)Dim("m%(2,3)");
    EXPECT_EQ(Find("m%(1,0)"), m + 1);
    EXPECT_EQ(Find("m%(0,1)"), m + 3);
    EXPECT_EQ(Find("m%(2,3)"), m + 11);
    EXPECT_EQ(FindError("m%(3,0)"), "Index out of bounds");
    EXPECT_EQ(FindError("m%(0,4)"), "Index out of bounds");

    // seven dimensions are the most
    double *d7 = (double *)Dim("d7(1,1,1,1,1,1,2)");
    EXPECT_EQ(Find("d7(1,1,1,1,1,1,2)"), d7 + 127 + 64);
    EXPECT_EQ(ErrorOf([] { Dim("d8(1,1,1,1,1,1,1,1)"); }), "Dimensions");

    // string arrays: each element is a counted string of the declared size
    unsigned char *s = (unsigned char *)Dim("s$(3) LENGTH 10");
    EXPECT_EQ(Entry().size, 10);
    EXPECT_EQ(Find("s$(2)"), s + 22);
    // zeroed storage: numbers 0, strings empty
    for (int k = 0; k <= 10; k++) EXPECT_EQ(a[k], 0.0);
    for (int k = 0; k <= 3; k++) EXPECT_EQ(s[11 * k], 0);
}

TEST_F(Var, Declarations) {
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {
        {"b(0)", "Dimensions"}, {"b(\"x\")", "Dimensions"}, {"b(-1)", "Dimensions"},
        {"b(32768)", "Dimensions"}, // beyond the 16-bit dimension field
        {"b(2, 0)", "Dimensions"}, {"t$ LENGTH 0", "% is invalid (valid is % to %)"},
        {"t$ LENGTH 256", "% is invalid (valid is % to %)"}, {"t$ junk", "Unexpected text: $"},
        {"t$(2) more", "Unexpected text: $"},
        {"b(30000, 30000)", "Not enough memory"},
        {"b(32767,32767,32767,32767,32767,32767,32767)", "Not enough memory"},
    };
    int before = varcnt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf([&] { Dim(c.text); }), c.msg);
        EXPECT_EQ(varcnt, before); // a refused declaration leaves nothing behind
        EXPECT_EQ(Find("b", V_FIND), nullptr);
        LocalIndex = 0;
    }
    int usedheap = UsedHeap();
    double *big = (double *)Dim("b(32767)");
    EXPECT_EQ(Find("b(32767)"), big + 32767);
    EXPECT_EQ(UsedHeap(), usedheap + 32768 * 8);

    unsigned char *t = (unsigned char *)Dim("t$ LENGTH 10");
    EXPECT_EQ(Entry().size, 10);
    EXPECT_EQ(Find("t$"), t);
    // what may follow a declared string's name
    EXPECT_EQ(ErrorOf([] { Dim("u$ , x"); }), "(no error)");
    EXPECT_EQ(ErrorOf([] { Dim("v$ AS STRING"); }), "(no error)");
    EXPECT_EQ(ErrorOf([] { Dim("w$ 'note"); }), "(no error)");

    // an array parameter: empty brackets declare it without storage
    EXPECT_EQ(findvar(T("p()"), V_DIM_VAR | V_LOCAL | V_EMPTY_OK), nullptr);
    EXPECT_EQ(Entry().dims[0], -1);
}

TEST_F(Var, OptionBaseOne) {
    OptionBase = 1;
    double *c = (double *)Dim("c(3)");
    EXPECT_EQ(Find("c(1)"), c);
    EXPECT_EQ(Find("c(3)"), c + 2);
    EXPECT_EQ(FindError("c(0)"), "Dimensions");
    EXPECT_EQ(FindError("c(4)"), "Index out of bounds");
    EXPECT_EQ(ErrorOf([] { Dim("d(1)"); }), "Dimensions");
    int64_t *m = (int64_t *)Dim("m%(2,3)");
    EXPECT_EQ(Find("m%(1,2)"), m + 2);
}

TEST_F(Var, LocalScope) {
    double *g = (double *)Find("x");
    *g = 1;
    LocalIndex = 1;
    EXPECT_EQ(Find("x"), g); // a global is visible inside a subroutine
    EXPECT_EQ(ErrorOf([] { Dim("x"); }), "$ already declared"); // DIM declares globals
    EXPECT_EQ(findvar(T("x"), V_LOCAL | V_FIND), nullptr);     // no local of that name yet
    double *l = (double *)findvar(T("x"), V_DIM_VAR | V_LOCAL);
    EXPECT_NE(l, g);
    EXPECT_EQ(Entry().level, 1);
    *l = 2;
    EXPECT_EQ(Find("x"), l); // the local hides the global
    EXPECT_EQ(ErrorOf([] { findvar(T("x"), V_DIM_VAR | V_LOCAL); }), "$ already declared");

    // locals of other levels are invisible
    LocalIndex = 2;
    EXPECT_EQ(Find("x"), g);
    double *y = (double *)findvar(T("y"), V_DIM_VAR | V_LOCAL);
    LocalIndex = 1;
    EXPECT_EQ(Find("y", V_FIND), nullptr);
    double *gy = (double *)Find("y"); // a new global
    EXPECT_NE(gy, y);
    EXPECT_EQ(Entry().level, 0);

    ClearVars(1); // the return from level 1: its locals and those of deeper levels go
    LocalIndex = 0;
    EXPECT_EQ(Find("x"), g);
    EXPECT_EQ(*g, 1.0);
    EXPECT_EQ(Find("y"), gy);
    EXPECT_EQ(varcnt, 4); // entries 1 and 2 are holes now
    // holes are reused, the highest-numbered first
    Find("h1");
    EXPECT_EQ(VarIndex, 2);
    Find("h2");
    EXPECT_EQ(VarIndex, 1);
    Find("h3");
    EXPECT_EQ(VarIndex, 4);
}

TEST_F(Var, ClearVarsReleasesStorageAndLoops) {
    int usedheap = UsedHeap();
    Find("g$");
    Dim("ga(100)");
    LocalIndex = 1;
    findvar(T("l$"), V_DIM_VAR | V_LOCAL);
    findvar(T("la(100)"), V_DIM_VAR | V_LOCAL);
    LocalIndex = 2;
    findvar(T("m$"), V_DIM_VAR | V_LOCAL);
    EXPECT_EQ(varcnt, 5);
    int used = UsedHeap() - usedheap;
    for (int k = 0; k < 3; k++) forstack[k].level = (uint8_t)k; // FOR loops at levels 0, 1 and 2
    forindex = 3;
    dostack[0].level = 0;
    dostack[1].level = 2;
    doindex = 2;

    ClearVars(1);
    EXPECT_EQ(varcnt, 2); // the trailing free entries are dropped
    EXPECT_EQ(forindex, 1);
    EXPECT_EQ(forstack[0].level, 0);
    EXPECT_EQ(doindex, 1);
    EXPECT_EQ(dostack[0].level, 0);
    EXPECT_EQ(UsedHeap() - usedheap, 256 + 1024); // g$ and the 808 bytes of ga() remain
    EXPECT_LT(UsedHeap() - usedheap, used);
    LocalIndex = 1;
    EXPECT_EQ(findvar(T("l$"), V_FIND), nullptr);

    // a reference owns nothing: clearing it leaves the storage it points at alone
    unsigned char *gs = (unsigned char *)Find("g$");
    int before = UsedHeap();
    FreeMemory(findvar(T("r$"), V_DIM_VAR | V_LOCAL)); // bound as a parameter binds it
    vars()[VarIndex].type |= T_PTR;
    vars()[VarIndex].val.s = gs;
    EXPECT_EQ(Find("r$"), gs);
    ClearVars(1);
    EXPECT_EQ(UsedHeap(), before);

    OptionBase = 1;
    DimUsed = 1;
    unsigned char *tmp = GetTempStrMemory();
    EXPECT_NE(tmp, nullptr);
    ClearVars(0);
    EXPECT_EQ(varcnt, 0);
    EXPECT_EQ(LocalIndex, 0);
    EXPECT_EQ(OptionBase, 0);
    EXPECT_EQ(DimUsed, 0);
    EXPECT_EQ(forindex, 0);
    EXPECT_EQ(doindex, 0);
    EXPECT_EQ(StrTmp[0], nullptr);
    EXPECT_EQ(UsedHeap(), usedheap);
}

TEST_F(Var, ClearRuntimeAndProgram) {
    Find("a");
    OptionExplicit = 1;
    DefaultType = T_INT;
    VXerrno = 5;
    VXErrMsg = "x";
    OptionErrorAbort = 3;
    forindex = doindex = gosubindex = 2;
    LocalIndex = 1;
    NextData = 4;
    ContinuePoint = tknbuf;
    TraceOn = 1;
    StartEditPoint = tknbuf;
    ClearRuntime();
    EXPECT_EQ(varcnt, 0);
    EXPECT_EQ(OptionExplicit, 0);
    EXPECT_EQ(DefaultType, T_NBR);
    EXPECT_EQ(VXerrno, 0);
    EXPECT_STREQ(VXErrMsg, "");
    EXPECT_EQ(OptionErrorAbort, 0);
    EXPECT_EQ(forindex + doindex + gosubindex + LocalIndex, 0);
    EXPECT_EQ(NextDataLine, ProgFlash);
    EXPECT_EQ(NextData, 0);
    EXPECT_EQ(ContinuePoint, nullptr);
    EXPECT_EQ(TraceOn, 1); // only ClearProgram turns TRACE off
    ClearProgram();
    EXPECT_EQ(TraceOn, 0);
    EXPECT_EQ(StartEditPoint, nullptr);
    EXPECT_EQ(Find("a", V_FIND), nullptr);
}

} // namespace
