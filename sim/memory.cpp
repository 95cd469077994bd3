// memory.cpp - the memory map: flash, AXI SRAM, DTCM and backup SRAM at the STM32H743's own
// addresses, so every address the firmware computes or shows (program positions, CFunction
// identifiers, PEEK and POKE) is the board's number and fits in 32 bits.
//
// Flash is the file flash.bin in the board directory, mapped shared and read-only: an ordinary
// store to flash faults, as on the chip. The flash controller writes through a second,
// writable mapping of the same file; both views share the page cache, so reads see writes at
// once. A new image is what a freshly loaded firmware leaves: bank 1 (vectors, options sector,
// code) zeros, bank 2 (program memory, saved variables) erased, so the first start performs
// the factory reset. RAM is anonymous memory, zero at power-up; backup SRAM keeps its contents
// across a system reset.
#include "sim/memory.h"

#include "board/board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sim {
namespace {

struct Ram {
    uint32_t base, size;
    const char *name;
};
constexpr Ram kRam[] = {
    {BOARD_AXI_SRAM_BASE, BOARD_AXI_SRAM_SIZE, "AXI SRAM"},
    {0x20000000, 0x00020000, "DTCM"},
    {BOARD_BKP_SRAM_BASE, BOARD_BKP_SRAM_SIZE, "backup SRAM"},
};

bool mapped;
uint8_t *flash_rw;

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

bool MapAt(uint32_t base, uint32_t size, int prot, int flags, int fd, const char *name,
           std::string *err) {
    void *want = reinterpret_cast<void *>((uintptr_t)base);
    void *p = mmap(want, size, prot, flags | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == want) return true;
    if (p != MAP_FAILED) munmap(p, size); // an old kernel ignored the flag and put it elsewhere
    char where[64];
    std::snprintf(where, sizeof where, "cannot map %s at 0x%08x", name, (unsigned)base);
    *err = p == MAP_FAILED ? Errno(where) : std::string(where);
    return false;
}

// Writes a fresh image beside the real one and renames it into place, so a half-written image
// is never taken for the flash.
bool CreateImage(const std::string &path, std::string *err) {
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return *err = Errno("cannot create " + tmp), false;
    uint8_t erased[0x10000];
    std::memset(erased, 0xFF, sizeof erased);
    bool ok = ftruncate(fd, BOARD_FLASH_SIZE) == 0; // bank 1: zeros
    for (uint32_t at = BOARD_FLASH_BANK_SIZE; ok && at < BOARD_FLASH_SIZE; at += sizeof erased)
        ok = pwrite(fd, erased, sizeof erased, at) == (ssize_t)sizeof erased;
    ok = ok && fsync(fd) == 0;
    if (!ok) *err = Errno("cannot write " + tmp);
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false, *err = Errno("cannot create " + path);
    if (!ok) unlink(tmp.c_str());
    return ok;
}

} // namespace

bool MapMemory(const std::string &board_dir, std::string *err) {
    if (mapped) return true;
    // One board, one simulation: two processes writing one flash image would corrupt it.
    int dirfd = open(board_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return *err = Errno("cannot open board directory " + board_dir), false;
    if (flock(dirfd, LOCK_EX | LOCK_NB) != 0) {
        *err = "board directory " + board_dir + " is in use by another ostrel";
        close(dirfd);
        return false;
    }
    // On failure nothing stays mapped or locked, so a later call can still succeed.
    int fd = -1;
    size_t nram = 0;
    bool flash_mapped = false;
    auto fail = [&](std::string msg) {
        *err = std::move(msg);
        for (size_t i = 0; i < nram; ++i)
            munmap(reinterpret_cast<void *>((uintptr_t)kRam[i].base), kRam[i].size);
        if (flash_rw) munmap(flash_rw, BOARD_FLASH_SIZE), flash_rw = nullptr;
        if (flash_mapped)
            munmap(reinterpret_cast<void *>((uintptr_t)BOARD_FLASH_BASE), BOARD_FLASH_SIZE);
        if (fd >= 0) close(fd);
        close(dirfd);
        return false;
    };

    std::string path = board_dir + "/flash.bin";
    std::string msg;
    if (access(path.c_str(), F_OK) != 0 && !CreateImage(path, &msg)) return fail(msg);
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(Errno("cannot open " + path));
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(Errno("cannot read " + path));
    if (st.st_size != BOARD_FLASH_SIZE)
        return fail(path + " is " + std::to_string(st.st_size) + " bytes, not a flash image of " +
                    std::to_string(BOARD_FLASH_SIZE));
    if (!MapAt(BOARD_FLASH_BASE, BOARD_FLASH_SIZE, PROT_READ, MAP_SHARED, fd, "flash", &msg))
        return fail(msg);
    flash_mapped = true;
    void *rw = mmap(nullptr, BOARD_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (rw == MAP_FAILED) return fail(Errno("cannot map flash for writing"));
    flash_rw = static_cast<uint8_t *>(rw);
    for (; nram < sizeof kRam / sizeof kRam[0]; ++nram) {
        const Ram &r = kRam[nram];
        if (!MapAt(r.base, r.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, r.name,
                   &msg))
            return fail(msg);
    }
    close(fd); // the mappings keep the file; dirfd stays open and holds the lock
    mapped = true;
    return true;
}

bool MemoryMapped() { return mapped; }
uint8_t *FlashWritable() { return flash_rw; }

namespace {
constexpr Region kRegions[] = {
    {BOARD_FLASH_BASE, BOARD_FLASH_SIZE, MemKind::Flash},
    {kRam[0].base, kRam[0].size, MemKind::Ram},
    {kRam[1].base, kRam[1].size, MemKind::Ram},
    {kRam[2].base, kRam[2].size, MemKind::Ram},
};
static_assert(sizeof kRam / sizeof kRam[0] == 3, "every RAM region is listed in kRegions");
} // namespace

int MemoryRegions(const Region **regions) {
    *regions = kRegions;
    return mapped ? (int)(sizeof kRegions / sizeof kRegions[0]) : 0;
}

MemKind MemoryKind(uint32_t addr, uint32_t len) {
    if (!mapped || len == 0) return MemKind::None;
    for (const Region &r : kRegions)
        if (addr >= r.base && addr - r.base < r.size && len <= r.size - (addr - r.base))
            return r.kind;
    return MemKind::None;
}

void ClearVolatileRam() {
    for (const Ram &r : kRam)
        if (r.base != BOARD_BKP_SRAM_BASE)
            std::memset(reinterpret_cast<void *>((uintptr_t)r.base), 0, r.size);
}

} // namespace sim
