// Memory.cpp - the memory manager: the variable table and a heap of 256-byte pages in AXI SRAM.
//
// The region is 512 KB at RAMBase. The variable table grows up from the bottom; heap blocks are
// taken from the top down. A two-bit-per-page map is the only bookkeeping (no block headers):
// 0 free, 1 in use, 3 in use and the last page of its block. Temporary blocks are also listed in
// StrTmp with the subroutine level that took them, so the engine can drop them after a statement.
#include "board/board.h"
#include "core/Ostrel.h"

#include <cstring>

namespace {
constexpr int HEAP_PAGES = (int)(BOARD_AXI_SRAM_SIZE / PAGESIZE); // 2048
constexpr int MAP_WORDS = HEAP_PAGES / 16 + 1;                    // 128, and one for the sentinel
constexpr uint32_t PAGE_FREE = 0, PAGE_USED = 1, PAGE_LAST = 3;
constexpr int TOPWORD = (HEAP_PAGES - 1) / 16;  // the map word of the highest pages
constexpr uint32_t WHOLEWORD = 0xD5555555u;     // a block of the sixteen pages of one map word
} // namespace

unsigned char *RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
unsigned char *vartbl;
unsigned char *VarTableTop;
unsigned char *StrTmp[MAXTEMPSTRINGS];
// One past the highest slot that may hold a block: the per-statement release looks no further,
// and a statement that took no temporary memory costs one test.
int StrTmpTop;
uint8_t StrTmpLocalIndex[MAXTEMPSTRINGS];
uint32_t mmap_pages[MAP_WORDS];

namespace {

// Only the foreground reads or changes the map: no interrupt handler takes or releases heap
// memory (the sound's tick stops a sound but leaves its buffers to the foreground's next poll),
// so the map needs no masking.

inline uint32_t PageState(int page) { return (mmap_pages[page / 16] >> (2 * (page % 16))) & 3u; }

inline void SetPageState(int page, uint32_t state) {
    uint32_t &w = mmap_pages[page / 16];
    int shift = 2 * (page % 16);
    w = (w & ~(3u << shift)) | (state << shift);
}

// Addresses are compared as integers: a pointer from a BASIC program may point anywhere.
inline uintptr_t Base() { return (uintptr_t)RAMBase; }

// The page index of an address in the region, or -1 outside it.
inline int PageOf(const void *p) {
    uintptr_t a = (uintptr_t)p;
    if (a < Base() || a >= Base() + BOARD_AXI_SRAM_SIZE) return -1;
    return (int)((a - Base()) / PAGESIZE);
}

// The gap page: the page at VarTableTop, never given to the heap. A table top below the region
// (before the first m_alloc) counts as an empty table.
inline int GapPage() {
    uintptr_t t = (uintptr_t)VarTableTop;
    if (t < Base()) return 0;
    uintptr_t off = (t - Base()) / PAGESIZE;
    return off > (uintptr_t)HEAP_PAGES ? HEAP_PAGES : (int)off;
}

// The pages of a map word below and at page `hi` of it (0 to 15), two bits each.
inline uint32_t PagesUpTo(int hi) { return hi >= 15 ? 0xFFFFFFFFu : (1u << (2 * hi + 2)) - 1; }

void FreePages(int page) {
    while (page >= 0 && page < HEAP_PAGES) {
        if (page % 16 == 0) { // a word at a time: up to the block's last page, all pages in use
            uint32_t &w = mmap_pages[page / 16];
            uint32_t inuse = (w | w >> 1) & 0x55555555u, last = w & w >> 1 & 0x55555555u;
            uint32_t span = last ? PagesUpTo(__builtin_ctz(last) / 2) : 0xFFFFFFFFu;
            if ((inuse & span) == (0x55555555u & span)) {
                w &= ~span;
                if (last) return;
                page += 16;
                continue;
            }
        }
        uint32_t s = PageState(page);
        if (s == PAGE_FREE) return;
        SetPageState(page, PAGE_FREE);
        if (s == PAGE_LAST) return;
        page++;
    }
}

[[noreturn]] void OutOfMemory() {
    // A reported error abandons everything: all temporaries go, so that the report has memory to
    // work with. A skipped one abandons only the failing statement, whose caller (a FUNCTION's
    // expression) still holds its own temporaries: only this level's go.
    if (OptionErrorAbort == 0 || StatementDepth == 0) LocalIndex = 0;
    ClearTempMemory();
    error("Not enough memory");
}

// The highest free page from page lowest up, marked in use as a block of its own; null when there
// is none. Sixteen pages at a time, a free page being a zero pair of bits.
inline unsigned char *OnePage(int lowest) {
    for (int word = (HEAP_PAGES - 1) / 16; word >= 0 && word * 16 + 15 >= lowest; word--) {
        uint32_t w = mmap_pages[word];
        uint32_t freebits = ~(w | w >> 1) & 0x55555555u;
        int low = lowest - word * 16; // pages of the word below lowest do not count
        if (low > 0) freebits &= ~0u << (2 * low);
        if (!freebits) continue;
        int bit = 31 - __builtin_clz(freebits); // the page's low bit
        mmap_pages[word] = w | (PAGE_LAST << bit);
        return RAMBase + (size_t)(word * 16 + bit / 2) * PAGESIZE;
    }
    return nullptr;
}

// Whether the sixteen pages of the map's top word are free and may be taken (page lowest up):
// the block SmallRun gives a request of sixteen pages then.
inline bool TopWordFree(int lowest) { return mmap_pages[TOPWORD] == 0 && lowest <= TOPWORD * 16; }

// The pages page to page + need - 1 marked in use as one block.
void MarkBlock(int page, int need) {
    int last = page + need - 1;
    if (page / 16 == last / 16) { // within one word: pages in use, the last the block's end
        int lo = page % 16, hi = last % 16;
        uint32_t span = PagesUpTo(hi) & ~((1u << (2 * lo)) - 1);
        mmap_pages[page / 16] = (mmap_pages[page / 16] & ~span) | (0x55555555u & span) | (3u << (2 * hi));
        return;
    }
    for (int w = page / 16; w <= last / 16; w++) { // in use, a word at a time
        int lo = w == page / 16 ? page % 16 : 0, hi = w == last / 16 ? last % 16 : 15;
        uint32_t span = PagesUpTo(hi) & ~((1u << (2 * lo)) - 1); // pages lo to hi
        mmap_pages[w] = (mmap_pages[w] & ~span) | (0x55555555u & span);
    }
    SetPageState(last, PAGE_LAST);
}

// The lowest page of the highest run of need (2 to 16) free pages from page lowest up, or -1:
// the run the page-by-page search below finds, a map word at a time. A word's free pages are
// bits 2k of a mask; a run is the free pages at the top of a word with those just above it, or
// lies within one word.
int SmallRun(int need, int lowest) {
    int above = 0; // free pages just above the word
    for (int word = (HEAP_PAGES - 1) / 16; word >= 0 && word * 16 + 15 >= lowest; word--) {
        uint32_t w = mmap_pages[word];
        uint32_t freebits = ~(w | w >> 1) & 0x55555555u;
        int low = lowest - word * 16; // pages of the word below lowest do not count
        if (low > 0) freebits &= ~0u << (2 * low);
        uint32_t used = ~freebits & 0x55555555u;
        int top = used ? 15 - (31 - __builtin_clz(used)) / 2 : 16; // free pages at the word's top
        if (above + top >= need) return word * 16 + 16 + above - need;
        if (!used) {
            above += 16;
            continue;
        }
        // within the word: where need free pages begin, the highest of them
        uint32_t starts = freebits;
        for (int k = 1; k < need && starts; k++) starts &= freebits >> (2 * k);
        if (starts) return word * 16 + (31 - __builtin_clz(starts)) / 2;
        above = __builtin_ctz(used) / 2; // free pages at the word's bottom
    }
    return -1;
}

// The highest run of free pages above the gap page that holds n bytes, marked in use; null when
// there is none (also for n <= 0, which needs no pages).
void *AllocPages(int n, bool clear = true) {
    if (n <= 0) return nullptr;
    int64_t need = ((int64_t)n + PAGESIZE - 1) / PAGESIZE;
    int lowest = GapPage() + 1;
    if (lowest >= HEAP_PAGES) return nullptr; // VarTableTop above 0x2407FEFF: no heap at all
    if (need == 1) {
        unsigned char *p = OnePage(lowest);
        if (p && clear) memset(p, 0, (size_t)n);
        return p;
    }
    if (need == 16 && TopWordFree(lowest)) {
        // the usual call work area: the map's top word free, which SmallRun gives whole
        mmap_pages[TOPWORD] = WHOLEWORD;
        unsigned char *p = RAMBase + (size_t)TOPWORD * 16 * PAGESIZE;
        if (clear) memset(p, 0, (size_t)n);
        return p;
    }
    if (need <= 16) {
        int page = SmallRun((int)need, lowest);
        if (page < 0) return nullptr;
        MarkBlock(page, (int)need);
        unsigned char *p = RAMBase + (size_t)page * PAGESIZE;
        if (clear) memset(p, 0, (size_t)n);
        return p;
    }
    int64_t count = 0;
    for (int page = HEAP_PAGES - 1; page >= lowest; page--) {
        if (page % 16 == 15 && page - 15 >= lowest) {
            // sixteen pages all in use (big arrays at the top) skip at once, and sixteen free
            // pages that do not complete the run count at once
            uint32_t w = mmap_pages[page / 16];
            if (((w | w >> 1) & 0x55555555u) == 0x55555555u) {
                count = 0;
                page -= 15;
                continue;
            }
            if (w == 0) {
                if (need - count > 16) {
                    count += 16;
                    page -= 15;
                    continue;
                }
                page -= (int)(need - count) - 1; // the run completes in this word
                count = need - 1;
            }
        }
        if (PageState(page) != PAGE_FREE) {
            count = 0;
            continue;
        }
        if (++count == need) {
            MarkBlock(page, (int)need);
            unsigned char *p = RAMBase + (size_t)page * PAGESIZE;
            if (clear) memset(p, 0, (size_t)n);
            return p;
        }
    }
    return nullptr;
}

} // namespace

void InitHeap() {
    for (uint32_t &w : mmap_pages) w = 0;
    SetPageState(HEAP_PAGES, PAGE_LAST); // the sentinel past the end: the table can never grow into it
    for (int i = 0; i < MAXTEMPSTRINGS; i++) {
        StrTmp[i] = nullptr;
        StrTmpLocalIndex[i] = 0;
    }
    StrTmpTop = 0;
}

void *GetMemory(int size) {
    void *p = AllocPages(size);
    if (!p) OutOfMemory();
    return p;
}

void *GetTempMemory(int size) { return GetTempMemoryUncleared(size, true); }

void *GetTempMemoryUncleared(int size, bool clear) {
    int slot = 0;
    while (slot < MAXTEMPSTRINGS && StrTmp[slot]) slot++;
    if (slot == MAXTEMPSTRINGS) error("Not enough memory"); // the temporaries stay: a statement leak
    StrTmpLocalIndex[slot] = (uint8_t)LocalIndex;
    void *p = AllocPages(size, clear);
    if (!p) OutOfMemory();
    StrTmp[slot] = (unsigned char *)p;
    if (slot >= StrTmpTop) StrTmpTop = slot + 1;
    return p;
}

bool TempWouldBeTop(int size) {
    // AllocPages' first case, and room for the table to grow by a few entries below it
    return (size + PAGESIZE - 1) / PAGESIZE == 16 && StrTmpTop < MAXTEMPSTRINGS && TopWordFree(GapPage() + 16);
}

// The usual temporary, a string's page: as GetTempMemory(STRINGSIZE) takes it, in line.
unsigned char *GetTempStrMemory() {
    static_assert(STRINGSIZE == PAGESIZE);
    int slot = 0;
    while (slot < MAXTEMPSTRINGS && StrTmp[slot]) slot++;
    if (slot == MAXTEMPSTRINGS) error("Not enough memory"); // the temporaries stay: a statement leak
    StrTmpLocalIndex[slot] = (uint8_t)LocalIndex;
    int lowest = GapPage() + 1;
    unsigned char *p = lowest < HEAP_PAGES ? OnePage(lowest) : nullptr;
    if (!p) OutOfMemory();
    memset(p, 0, STRINGSIZE);
    StrTmp[slot] = p;
    if (slot >= StrTmpTop) StrTmpTop = slot + 1;
    return p;
}

void FreeMemory(void *p) {
    int page = PageOf(p);
    if (page < 0) return;
    uint32_t &w = mmap_pages[page / 16];
    int shift = 2 * (page % 16);
    if ((w >> shift & 3u) == PAGE_LAST) { // a block of one page
        w &= ~(3u << shift);
        return;
    }
    if (shift == 0 && w == WHOLEWORD) { // a block of one map word's pages
        w = 0;
        return;
    }
    FreePages(page);
}

// StrTmpTop brought down past the slots released at the top.
inline void TrimTemps() {
    while (StrTmpTop > 0 && !StrTmp[StrTmpTop - 1]) StrTmpTop--;
}

// Out of line, so that the usual case (no temporaries at all) costs a test and no register saves.
void FreeTempsOfThisLevel() {
    for (int i = 0; i < StrTmpTop; i++) {
        if (StrTmp[i] && StrTmpLocalIndex[i] >= LocalIndex) {
            FreeMemory(StrTmp[i]);
            StrTmp[i] = nullptr;
        }
    }
    TrimTemps();
}

bool InHeapBlock(const void *block, const void *p) {
    int first = PageOf(block), page = PageOf(p);
    if (first < 0 || page < first || p < block) return false;
    for (int i = first; i < page; i++)
        if (PageState(i) != PAGE_USED) return false; // the block ended before p's page
    return PageState(page) != PAGE_FREE;
}

void ClearSpecificTempMemory(void *p) {
    if (!p) return;
    for (int i = 0; i < StrTmpTop; i++) {
        if (StrTmp[i] == p) {
            FreeMemory(p);
            StrTmp[i] = nullptr;
            TrimTemps();
            return;
        }
    }
}

void m_alloc(int size) {
    if (size < 0) size = 0;
    int64_t top = ((int64_t)size + PAGESIZE - 1) / PAGESIZE; // the new gap page
    bool inuse = top >= HEAP_PAGES;                           // HEAP_PAGES: the sentinel, always 3
    // The heap never takes the gap page or a page below it, so a table that does not grow past
    // its gap page (the usual case: a new entry in a page the table has) needs no look at the map.
    if (!inuse && top > GapPage()) {
        // Growing by one entry adds at most the old gap page, known free, so the new gap page is
        // the one to check; a larger step must not swallow a heap block either, so check them all.
        for (int page = GapPage() < (int)top ? GapPage() : (int)top; page <= (int)top; page++)
            if (PageState(page) != PAGE_FREE) inuse = true;
    }
    if (inuse) OutOfMemory(); // the table and VarTableTop stay as they were
    vartbl = RAMBase;
    VarTableTop = RAMBase + (size_t)top * PAGESIZE;
}

namespace {
// 256 times the pages above the gap page in the given state class.
int CountPages(bool used) {
    int lowest = GapPage() + 1;
    if (lowest >= HEAP_PAGES) return 0;
    int n = 0;
    for (int page = lowest; page < HEAP_PAGES; page++)
        if ((PageState(page) != PAGE_FREE) == used) n++;
    return n * PAGESIZE;
}
} // namespace

int FreeSpaceOnHeap() { return CountPages(false); }

int UsedHeap() { return CountPages(true); }

int MemoryPageState(int page) {
    if (page < 0 || page > HEAP_PAGES) return PAGE_FREE;
    return (int)PageState(page);
}

// Nesting within a line is bounded by the line's length and user-function nesting by the 50
// call frames, so there is nothing to test here.
void TestStackOverflow() {}
