// memory_test.cpp - the heap page map, temporary slots and the variable table's growth.
#include "board/board.h"
#include "core/Ostrel.h"
#include "sim/memory.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uintptr_t TOP_PAGE = 0x2407FF00; // the highest page of the region
constexpr int PAGES = 2048;


unsigned char *Page(int i) { return (unsigned char *)(uintptr_t)(BOARD_AXI_SRAM_BASE + i * PAGESIZE); }
int PageOf(void *p) { return (int)(((uintptr_t)p - BOARD_AXI_SRAM_BASE) / PAGESIZE); }
int TempsInUse() {
    int n = 0;
    for (auto *t : StrTmp) n += t != nullptr;
    return n;
}

// The message of the error f raises when it is reported (no ON ERROR SKIP or IGNORE), which
// abandons everything up to the prompt.
template <class F> std::string ReportedErrorOf(F f) {
    int savedAbort = OptionErrorAbort, savedDepth = StatementDepth;
    OptionErrorAbort = 0;
    StatementDepth = 0;
    std::string msg = "(no error)";
    try {
        f();
    } catch (UnwindToMark &) {
        msg = VXErrMsg;
    }
    OptionErrorAbort = savedAbort;
    StatementDepth = savedDepth;
    return msg;
}

class Memory : public ::testing::Test {
  protected:
    int savedAbort = 0, savedDepth = 0;
    void SetUp() override {
        MapBoardMemory();
        // errors unwind as under ON ERROR SKIP: the message is recorded, nothing is printed
        savedAbort = OptionErrorAbort;
        savedDepth = StatementDepth;
        OptionErrorAbort = 1;
        StatementDepth = 1;
        RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
        LocalIndex = 0;
        InitHeap();
        m_alloc(0);
    }
    void TearDown() override {
        LocalIndex = 0;
        InitHeap();
        m_alloc(0);
        OptionErrorAbort = savedAbort;
        StatementDepth = savedDepth;
    }
};

TEST_F(Memory, InitHeapFreesEverythingAndSetsTheSentinel) {
    GetMemory(1000);
    GetTempMemory(10);
    InitHeap();
    for (int i = 0; i < PAGES; i++) ASSERT_EQ(MemoryPageState(i), 0) << "page " << i;
    EXPECT_EQ(MemoryPageState(PAGES), 3);
    EXPECT_EQ(TempsInUse(), 0);
    EXPECT_EQ(vartbl, RAMBase);
    EXPECT_EQ(VarTableTop, RAMBase);
}

TEST_F(Memory, BlockSizesInPages) {
    struct Case {
        int bytes;
        int pages;
    };
    for (Case c : {Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{512, 2}, Case{513, 3}, Case{4096, 16}}) {
        SCOPED_TRACE(c.bytes);
        InitHeap();
        unsigned char *p = (unsigned char *)GetMemory(c.bytes);
        EXPECT_EQ((uintptr_t)p, TOP_PAGE - (uintptr_t)(c.pages - 1) * PAGESIZE);
        int first = PageOf(p);
        for (int i = first; i < first + c.pages - 1; i++) EXPECT_EQ(MemoryPageState(i), 1);
        EXPECT_EQ(MemoryPageState(first + c.pages - 1), 3); // the last (highest) page
        EXPECT_EQ(MemoryPageState(first - 1), 0);
        EXPECT_EQ(UsedHeap(), c.pages * PAGESIZE);
    }
}

TEST_F(Memory, OnlyTheRequestedBytesAreZeroed) {
    memset(Page(2040), 0xAA, 8 * PAGESIZE);
    unsigned char *p = (unsigned char *)GetMemory(10);
    ASSERT_EQ(p, Page(2047));
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(p[10], 0xAA);
    unsigned char *t = (unsigned char *)GetTempMemory(300);
    ASSERT_EQ(t, Page(2045));
    for (int i = 0; i < 300; i++) ASSERT_EQ(t[i], 0);
    EXPECT_EQ(t[300], 0xAA);
}

TEST_F(Memory, ReleasingTheSecondPageOfATwoPageBlockReleasesOnlyThatPage) {
    unsigned char *p = (unsigned char *)GetMemory(257);
    ASSERT_EQ(p, Page(2046));
    FreeMemory(p + PAGESIZE);
    EXPECT_EQ(MemoryPageState(2047), 0);
    EXPECT_EQ(MemoryPageState(2046), 1);
    FreeMemory(p); // walks up from the first page and stops at the free page
    EXPECT_EQ(MemoryPageState(2046), 0);
    EXPECT_EQ(UsedHeap(), 0);
}

TEST_F(Memory, FreeMemoryReleasesTheWholeBlockFromAnyAddressInItsFirstPage) {
    unsigned char *a = (unsigned char *)GetMemory(3 * PAGESIZE);
    unsigned char *b = (unsigned char *)GetMemory(PAGESIZE);
    FreeMemory(a + 17);
    for (int i = 2045; i < PAGES; i++) EXPECT_EQ(MemoryPageState(i), 0);
    EXPECT_EQ(MemoryPageState(PageOf(b)), 3); // the block below is untouched
}

TEST_F(Memory, FreeMemoryIgnoresPointersOutsideTheRegionAndFreePages) {
    GetMemory(PAGESIZE);
    GetMemory(2 * PAGESIZE);
    int used = UsedHeap();
    FreeMemory(nullptr);
    FreeMemory(RAMBase - 1);
    FreeMemory(RAMBase + BOARD_AXI_SRAM_SIZE); // the sentinel page is not a block
    FreeMemory(Page(1000));                    // free already
    EXPECT_EQ(UsedHeap(), used);
    EXPECT_EQ(MemoryPageState(PAGES), 3);
}

TEST_F(Memory, TwoBlocksLieOneBelowTheOtherFromTheTop) {
    unsigned char *a = (unsigned char *)GetMemory(100);
    unsigned char *b = (unsigned char *)GetMemory(300);
    EXPECT_EQ((uintptr_t)a, TOP_PAGE);
    EXPECT_EQ(b, Page(2045));
    EXPECT_EQ(MemoryPageState(2045), 1);
    EXPECT_EQ(MemoryPageState(2046), 3);
    EXPECT_EQ(MemoryPageState(2047), 3);
}

TEST_F(Memory, HighestHoleThatFitsIsTaken) {
    GetMemory(PAGESIZE);                                   // 2047
    void *b = GetMemory(2 * PAGESIZE);                     // 2045-2046
    GetMemory(PAGESIZE);                                   // 2044
    void *d = GetMemory(3 * PAGESIZE);                     // 2041-2043
    GetMemory(PAGESIZE);                                   // 2040
    ASSERT_EQ(b, Page(2045));
    ASSERT_EQ(d, Page(2041));
    FreeMemory(b);
    FreeMemory(d);
    EXPECT_EQ(GetMemory(PAGESIZE), Page(2046)); // the higher hole, at its top
    FreeMemory(Page(2046));
    EXPECT_EQ(GetMemory(2 * PAGESIZE), Page(2045)); // fits the higher hole exactly
    EXPECT_EQ(GetMemory(3 * PAGESIZE), Page(2041)); // the lower hole
    EXPECT_EQ(GetMemory(PAGESIZE + 1), Page(2038)); // no hole left: below everything
}

TEST_F(Memory, LargerRequestTakesALowerRun) {
    GetMemory(PAGESIZE);
    void *b = GetMemory(PAGESIZE);
    GetMemory(PAGESIZE);
    FreeMemory(b); // a one-page hole at 2046
    EXPECT_EQ(GetMemory(2 * PAGESIZE), Page(2043));
    EXPECT_EQ(GetMemory(1), Page(2046));
}

TEST_F(Memory, RunsAcrossAndBelowFullMapWords) {
    void *a = GetMemory(16 * PAGESIZE); // exactly the top map word
    EXPECT_EQ(a, Page(2032));
    void *b = GetMemory(33 * PAGESIZE); // crosses two word boundaries below it
    EXPECT_EQ(b, Page(1999));
    EXPECT_EQ(MemoryPageState(2031), 3);
    EXPECT_EQ(MemoryPageState(1999), 1);
    EXPECT_EQ(GetMemory(1), Page(1998));
    FreeMemory(a);
    EXPECT_EQ(GetMemory(15 * PAGESIZE), Page(2033));
    EXPECT_EQ(GetMemory(1), Page(2032));
    EXPECT_EQ(GetMemory(1), Page(1997));
}

// The block a request takes, found page by page from the top: the highest run of free pages
// above the gap page, or -1.
int HighestRun(int pages) {
    int lowest = 2; // m_alloc(64) below: the table's page 0, the gap page 1
    for (int count = 0, page = PAGES - 1; page >= lowest; page--) {
        count = MemoryPageState(page) == 0 ? count + 1 : 0;
        if (count == pages) return page;
    }
    return -1;
}

TEST_F(Memory, EveryRequestTakesTheHighestRunThatFits) {
    // heaps of blocks of many sizes with holes between them, the lowest word cut by the gap page
    m_alloc(64);
    srand(7);
    for (int round = 0; round < 40; round++) {
        InitHeap();
        std::vector<void *> blocks;
        int fill = 1 + rand() % 6; // how much of the heap the round fills: 1/6 to all of it
        while (true) {
            void *b = nullptr;
            int pages = 1 + (rand() % 4 == 0 ? rand() % 40 : rand() % 6);
            if (HighestRun(pages) < PAGES - PAGES * fill / 6) break;
            ASSERT_EQ(ErrorOf([&] { b = GetMemory(pages * PAGESIZE); }), "(no error)");
            blocks.push_back(b);
        }
        for (void *b : blocks)
            if (rand() % 3 == 0) FreeMemory(b);
        for (int pages = 1; pages <= 20; pages++) {
            int want = HighestRun(pages);
            void *b = nullptr;
            std::string err = ErrorOf([&] { b = GetMemory(pages * PAGESIZE); });
            if (want < 0) {
                EXPECT_EQ(err, "Not enough memory") << round << " " << pages;
                continue;
            }
            ASSERT_EQ(b, Page(want)) << "round " << round << ", " << pages << " pages";
            EXPECT_EQ(MemoryPageState(want + pages - 1), 3);
            FreeMemory(b);
            EXPECT_EQ(HighestRun(pages), want); // released again
        }
    }
}

TEST_F(Memory, FreeingReleasesExactlyTheBlockAcrossMapWords) {
    void *a = GetMemory(16 * PAGESIZE); // 2032-2047, the top word, its last page the block's end
    void *b = GetMemory(5 * PAGESIZE);  // 2027-2031
    void *c = GetMemory(40 * PAGESIZE); // 1987-2026: part of a word, a whole word, part of another
    GetMemory(PAGESIZE);                // 1986
    ASSERT_EQ(c, Page(1987));
    FreeMemory(c);
    for (int p = 1987; p <= 2026; p++) ASSERT_EQ(MemoryPageState(p), 0) << p;
    EXPECT_EQ(MemoryPageState(1986), 3); // the neighbours keep their pages
    for (int p = 2027; p <= 2030; p++) EXPECT_EQ(MemoryPageState(p), 1) << p;
    EXPECT_EQ(MemoryPageState(2031), 3);
    FreeMemory(a);
    for (int p = 2032; p <= 2047; p++) ASSERT_EQ(MemoryPageState(p), 0) << p;
    EXPECT_EQ(MemoryPageState(2031), 3);
    FreeMemory(b);
    EXPECT_EQ(GetMemory(61 * PAGESIZE), Page(1987)); // 1987-2047 are one run again
    EXPECT_EQ(MemoryPageState(2047), 3);
    EXPECT_EQ(MemoryPageState(2046), 1);
}

TEST_F(Memory, RequestOfZeroFailsAndReleasesTheTemporaries) {
    LocalIndex = 2;
    void *t = GetTempMemory(10);
    void *keep = GetMemory(10);
    EXPECT_EQ(ReportedErrorOf([] { GetMemory(0); }), "Not enough memory");
    EXPECT_EQ(LocalIndex, 0);
    EXPECT_EQ(TempsInUse(), 0);
    EXPECT_EQ(MemoryPageState(PageOf(t)), 0);
    EXPECT_EQ(MemoryPageState(PageOf(keep)), 3); // permanent blocks stay
    EXPECT_EQ(ErrorOf([] { GetTempMemory(0); }), "Not enough memory");
    EXPECT_EQ(ErrorOf([] { GetMemory(-5); }), "Not enough memory");
    EXPECT_EQ(TempsInUse(), 0);
}

TEST_F(Memory, TheWholeHeapAboveTheGapPage) {
    // m_alloc(0): the gap page is page 0, so 2047 pages remain
    void *p = GetMemory(2047 * PAGESIZE);
    EXPECT_EQ(p, Page(1));
    EXPECT_EQ(MemoryPageState(0), 0); // the gap page
    EXPECT_EQ(FreeSpaceOnHeap(), 0);
    EXPECT_EQ(ErrorOf([] { GetMemory(1); }), "Not enough memory");
    FreeMemory(p);
    EXPECT_EQ(ErrorOf([] { GetMemory(2048 * PAGESIZE); }), "Not enough memory");
    EXPECT_EQ(ErrorOf([] { GetMemory(0x7FFFFFFF); }), "Not enough memory");
    EXPECT_EQ(UsedHeap(), 0);
}

TEST_F(Memory, GapPageAboveTheTableIsNeverUsed) {
    m_alloc(64); // one entry: table page 0, gap page 1
    EXPECT_EQ(GetMemory(2046 * PAGESIZE), Page(2));
    EXPECT_EQ(ErrorOf([] { GetMemory(1); }), "Not enough memory");
    EXPECT_EQ(MemoryPageState(1), 0);
}

TEST_F(Memory, SixtyFifthTemporaryBlockFailsWithoutReleasingTheOthers) {
    LocalIndex = 1;
    for (int i = 0; i < MAXTEMPSTRINGS; i++) ASSERT_NE(GetTempMemory(1), nullptr);
    EXPECT_EQ(TempsInUse(), MAXTEMPSTRINGS);
    EXPECT_EQ(ErrorOf([] { GetTempMemory(1); }), "Not enough memory");
    EXPECT_EQ(TempsInUse(), MAXTEMPSTRINGS);
    EXPECT_EQ(UsedHeap(), MAXTEMPSTRINGS * PAGESIZE);
    EXPECT_EQ(LocalIndex, 1);
    EXPECT_EQ(ErrorOf([] { GetTempStrMemory(); }), "Not enough memory");
    ClearTempMemory();
    EXPECT_EQ(TempsInUse(), 0);
    EXPECT_EQ(UsedHeap(), 0);
    EXPECT_NE(GetTempMemory(1), nullptr); // a slot is free again
}

TEST_F(Memory, TemporariesTakeTheFirstEmptySlotAndRecordTheLevel) {
    LocalIndex = 3;
    void *a = GetTempMemory(5);
    void *b = GetTempMemory(5);
    EXPECT_EQ(StrTmp[0], a);
    EXPECT_EQ(StrTmp[1], b);
    EXPECT_EQ(StrTmpLocalIndex[0], 3);
    ClearSpecificTempMemory(a);
    EXPECT_EQ(StrTmp[0], nullptr);
    LocalIndex = 4;
    void *c = GetTempMemory(5);
    EXPECT_EQ(StrTmp[0], c);
    EXPECT_EQ(StrTmpLocalIndex[0], 4);
}

TEST_F(Memory, TemporariesOfTheCallerSurviveTheFunctionsStatements) {
    LocalIndex = 0;
    void *caller = GetTempMemory(20); // the partly evaluated calling statement
    LocalIndex = 1;                   // inside the function's body
    void *body = GetTempMemory(20);
    ClearTempMemory(); // end of a statement of the body
    EXPECT_EQ(MemoryPageState(PageOf(body)), 0);
    EXPECT_EQ(MemoryPageState(PageOf(caller)), 3);
    EXPECT_EQ(TempsInUse(), 1);
    LocalIndex = 0; // the function returns; the calling statement ends
    ClearTempMemory();
    EXPECT_EQ(MemoryPageState(PageOf(caller)), 0);
    EXPECT_EQ(TempsInUse(), 0);
}

// Skipped (ON ERROR SKIP or IGNORE) inside a function, the failure abandons only the body's
// statement: the caller's temporaries, an expression half evaluated, stay with their level.
TEST_F(Memory, SkippedFailureInAFunctionReleasesOnlyItsOwnTemporaries) {
    LocalIndex = 0;
    void *caller = GetTempMemory(20);
    LocalIndex = 1;
    void *body = GetTempMemory(20);
    EXPECT_EQ(ErrorOf([] { GetMemory(0); }), "Not enough memory");
    EXPECT_EQ(LocalIndex, 1);
    EXPECT_EQ(MemoryPageState(PageOf(body)), 0);
    EXPECT_EQ(MemoryPageState(PageOf(caller)), 3);
    EXPECT_EQ(TempsInUse(), 1);
    EXPECT_EQ(ReportedErrorOf([] { GetMemory(0); }), "Not enough memory");
    EXPECT_EQ(LocalIndex, 0);
    EXPECT_EQ(TempsInUse(), 0);
}

TEST_F(Memory, ClearSpecificTempMemory) {
    void *t1 = GetTempMemory(10);
    void *t2 = GetTempMemory(10);
    void *perm = GetMemory(10);
    ClearSpecificTempMemory(perm);                         // not a temporary: nothing happens
    ClearSpecificTempMemory((unsigned char *)t1 + 1);      // not exactly a slot's pointer
    EXPECT_EQ(TempsInUse(), 2);
    EXPECT_EQ(MemoryPageState(PageOf(perm)), 3);
    ClearSpecificTempMemory(t1);
    EXPECT_EQ(TempsInUse(), 1);
    EXPECT_EQ(MemoryPageState(PageOf(t1)), 0);
    EXPECT_EQ(MemoryPageState(PageOf(t2)), 3);
}

TEST_F(Memory, GetTempStrMemoryIsOneZeroedTemporaryPage) {
    memset(Page(2047), 0x55, PAGESIZE);
    unsigned char *s = GetTempStrMemory();
    EXPECT_EQ(s, Page(2047));
    for (int i = 0; i < STRINGSIZE; i++) ASSERT_EQ(s[i], 0);
    EXPECT_EQ(StrTmp[0], s);
    EXPECT_EQ(MemoryPageState(2047), 3);
    EXPECT_EQ(MemoryPageState(2046), 0);
}

TEST_F(Memory, MAllocRoundsTheTableUpToPages) {
    struct Case {
        int size;
        int top;
    };
    for (Case c : {Case{0, 0}, Case{64, 256}, Case{256, 256}, Case{257, 512}, Case{640, 768}}) {
        m_alloc(c.size);
        EXPECT_EQ(vartbl, RAMBase);
        EXPECT_EQ(VarTableTop, RAMBase + c.top) << c.size;
    }
}

TEST_F(Memory, TableGrowthRefusedLeavesTheTableUnchanged) {
    m_alloc(4 * 64); // four 64-byte entries: table page 0, gap page 1
    LocalIndex = 1;
    void *t = GetTempMemory(PAGESIZE); // page 2047
    void *big = GetMemory(2045 * PAGESIZE); // pages 2..2046
    ASSERT_EQ(t, Page(2047));
    ASSERT_EQ(big, Page(2));
    unsigned char *top = VarTableTop;
    EXPECT_EQ(ReportedErrorOf([] { m_alloc(5 * 64); }), "Not enough memory"); // the fifth entry needs page 1 and gap 2
    EXPECT_EQ(VarTableTop, top);
    EXPECT_EQ(vartbl, RAMBase);
    EXPECT_EQ(LocalIndex, 0);
    EXPECT_EQ(TempsInUse(), 0);                          // temporaries released for the report
    EXPECT_EQ(MemoryPageState(2047), 0);
    EXPECT_EQ(MemoryPageState(PageOf(big) + 2044), 3);   // the permanent block stays
    FreeMemory(big);
    m_alloc(5 * 64);
    EXPECT_EQ(VarTableTop, RAMBase + 512);
}

TEST_F(Memory, TableGrowingByMoreThanOnePageChecksEveryPage) {
    GetMemory(2045 * PAGESIZE); // pages 3..2047
    void *low = GetMemory(PAGESIZE); // page 2
    ASSERT_EQ(low, Page(2));
    FreeMemory(Page(3)); // free again 3..2047; page 2 stays in use
    unsigned char *top = VarTableTop;
    EXPECT_EQ(ErrorOf([] { m_alloc(4 * PAGESIZE); }), "Not enough memory"); // would swallow page 2
    EXPECT_EQ(VarTableTop, top);
}

TEST_F(Memory, TableFillingTheRegionLeavesNoHeap) {
    m_alloc(2047 * PAGESIZE); // VarTableTop = 0x2407FF00: the top page is the gap page
    EXPECT_EQ((uintptr_t)VarTableTop, TOP_PAGE);
    EXPECT_EQ(FreeSpaceOnHeap(), 0);
    EXPECT_EQ(UsedHeap(), 0);
    EXPECT_EQ(ErrorOf([] { GetMemory(1); }), "Not enough memory");
    EXPECT_EQ(ErrorOf([] { m_alloc(2048 * PAGESIZE); }), "Not enough memory"); // the sentinel
    EXPECT_EQ(ErrorOf([] { m_alloc(0x7FFFFFFF); }), "Not enough memory");
    EXPECT_EQ((uintptr_t)VarTableTop, TOP_PAGE);
}

TEST_F(Memory, FreeSpacePlusUsedIsThePagesAboveTheGap) {
    auto check = [] {
        int above = PAGES - 1 - (int)((VarTableTop - RAMBase) / PAGESIZE);
        EXPECT_EQ(FreeSpaceOnHeap() + UsedHeap(), above * PAGESIZE);
    };
    check();
    EXPECT_EQ(FreeSpaceOnHeap(), 2047 * PAGESIZE);
    void *a = GetMemory(1000);
    GetTempMemory(3000);
    check();
    EXPECT_EQ(UsedHeap(), (4 + 12) * PAGESIZE);
    m_alloc(10 * 64);
    check();
    FreeMemory(a);
    check();
    EXPECT_EQ(UsedHeap(), 12 * PAGESIZE);
}

} // namespace
