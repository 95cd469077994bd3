// flash.cpp - the flash controller (FLASH): erase of 128 KB sectors in either bank and
// programming of one 256-bit (32-byte) flash word at a time. It is the only writer of the
// flash image (through the memory map's writable view). As on the chip, a flash word can only
// be programmed once after an erase: a program request for a word that is not fully erased,
// misaligned or outside flash is refused and writes nothing. Erase and program complete at
// once (their milliseconds are not modelled). Erases are counted per sector so tests can see
// that flash is not worn needlessly. For power-failure tests the board can lose its supply
// after a given programmed word or part way through a given sector erase (FlashCutAt).
#include "sim/flash.h"

#include "board/board.h"
#include "sim/host_serial.h"
#include "sim/memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace sim {
namespace {
constexpr int kSectors = 8;
uint32_t erase_count[2][kSectors];
char stats_path[PATH_MAX];
void (*on_change)(uint32_t, uint32_t);
void Changed(uint32_t addr, uint32_t len) {
    if (on_change) on_change(addr, len);
}
// the power-cut switch: 0 none, 1 after a programmed word, 2 during a sector erase
int cut_kind;
uint64_t cut_at, programmed, erased;

[[noreturn]] void PowerCut() {
    std::fprintf(stderr, "ostrel: power cut (flash words programmed %llu, sector erases %llu)\n",
                 (unsigned long long)programmed, (unsigned long long)erased);
    TerminalRestore();
    std::_Exit(75); // as a power failure: nothing more is written, no exit handler runs
}
} // namespace

void FlashOnChange(void (*fn)(uint32_t, uint32_t)) { on_change = fn; }

bool FlashCutAt(const char *what) {
    const char *colon = std::strchr(what, ':');
    if (!colon) return false;
    std::string kind(what, colon - what);
    char *end = nullptr;
    unsigned long long n = std::strtoull(colon + 1, &end, 10);
    if (*end || n == 0 || (kind != "program" && kind != "erase")) return false;
    cut_kind = kind == "program" ? 1 : 2;
    cut_at = n;
    return true;
}

void FlashReportCounts() {
    if (cut_kind)
        std::fprintf(stderr, "ostrel: no power cut (flash words programmed %llu, sector erases %llu)\n",
                     (unsigned long long)programmed, (unsigned long long)erased);
}

namespace {
// A sector erased: the erased state written over the part from its first to its last block that
// is not erased yet, so that pages already erased are not written again, which would dirty the
// mapped file (a fresh image, an erase repeated, a stored program of a few KB in 128 KB).
void EraseSector(uint8_t *sector) {
    constexpr uint32_t kBlock = 32;
    auto erased = [&](uint32_t i) {
        uint64_t w[4];
        std::memcpy(w, sector + i, sizeof w);
        return (w[0] & w[1] & w[2] & w[3]) == ~uint64_t{0};
    };
    uint32_t first = 0, end = BOARD_FLASH_SECTOR_SIZE;
    while (first < end && erased(first)) first += kBlock;
    while (end > first && erased(end - kBlock)) end -= kBlock;
    if (first < end) std::memset(sector + first, 0xFF, end - first);
}
} // namespace

bool FlashErase(int bank, int first, int count) {
    if (bank < 1 || bank > 2 || first < 0 || count < 1 || first + count > kSectors) return false;
    uint8_t *flash = FlashWritable();
    if (!flash) return false;
    for (int s = first; s < first + count; ++s) {
        uint8_t *sector = flash + (bank - 1) * BOARD_FLASH_BANK_SIZE + s * BOARD_FLASH_SECTOR_SIZE;
        ++erased;
        if (cut_kind == 2 && erased == cut_at) {
            std::memset(sector, 0xFF, BOARD_FLASH_SECTOR_SIZE / 2);
            PowerCut();
        }
        EraseSector(sector);
        ++erase_count[bank - 1][s];
    }
    Changed(BOARD_FLASH_BASE + (bank - 1) * BOARD_FLASH_BANK_SIZE + first * BOARD_FLASH_SECTOR_SIZE,
            count * BOARD_FLASH_SECTOR_SIZE);
    return true;
}

bool FlashProgram(uint32_t addr, const uint8_t *data) {
    uint8_t *flash = FlashWritable();
    if (!flash || addr % BOARD_FLASH_WORD != 0 || addr < BOARD_FLASH_BASE ||
        addr - BOARD_FLASH_BASE > BOARD_FLASH_SIZE - BOARD_FLASH_WORD)
        return false;
    uint8_t *word = flash + (addr - BOARD_FLASH_BASE);
    for (uint32_t i = 0; i < BOARD_FLASH_WORD; ++i)
        if (word[i] != 0xFF) return false;
    std::memcpy(word, data, BOARD_FLASH_WORD);
    Changed(addr, BOARD_FLASH_WORD);
    if (++programmed == cut_at && cut_kind == 1) PowerCut();
    return true;
}

uint32_t FlashEraseCount(int bank, int sector) {
    if (bank < 1 || bank > 2 || sector < 0 || sector >= kSectors) return 0;
    return erase_count[bank - 1][sector];
}

void FlashStatsTo(const char *path) {
    std::strncpy(stats_path, path ? path : "", sizeof stats_path - 1);
}

// Called at exit and from the termination signal handlers: only async-signal-safe calls and
// no library formatting.
void FlashWriteStats() {
    if (!stats_path[0]) return;
    int fd = open(stats_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    for (int b = 0; b < 2; ++b)
        for (int s = 0; s < kSectors; ++s) {
            uint32_t n = erase_count[b][s];
            if (!n) continue;
            char digits[12];
            int nd = 0;
            do digits[nd++] = char('0' + n % 10);
            while (n /= 10);
            int len = 0;
            line[len++] = char('1' + b);
            line[len++] = ' ';
            line[len++] = char('0' + s);
            line[len++] = ' ';
            while (nd) line[len++] = digits[--nd];
            line[len++] = '\n';
            if (write(fd, line, len) != len) break;
        }
    close(fd);
}

} // namespace sim
