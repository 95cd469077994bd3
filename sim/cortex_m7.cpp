// cortex_m7.cpp - the STM32H743's processor core for machine code the firmware calls (CSUB and
// CFUNCTION routines). The host runs the firmware itself natively; only such routines go through
// this emulated Cortex-M7 (Unicorn, with the core model set to the M7: double-precision
// FPU; the M-class mode flag would silently give an M33 without it).
//
// Wires: the memory map (the same host pages the firmware uses, at the same addresses: flash
// read and execute, RAM read and write), the virtual clock (each slice of code charges time and
// ends in a dispatch point, so interrupts run while a routine does) and a stop line the caller
// raises (the break key). A flash erase or program drops the code translated from that range,
// so a rewritten program never runs its old routines.
//
// The call: registers cleared, r0-r3 and six stacked words as the procedure call standard has
// them, LR a return address in the zero fill of the vector sector where no routine lives; the
// run ends when the core reaches it. Time is estimated, not modelled: a halfword of code
// executed costs one 400 MHz cycle.
#include "sim/cortex_m7.h"

#include "sim/clock.h"
#include "sim/flash.h"
#include "sim/host_lib.h"
#include "sim/memory.h"

#include <cstdio>
#include <unicorn/unicorn.h>

namespace sim {
namespace {

#define UNICORN_FNS(X)                                                                             \
    X(uc_open) X(uc_ctl) X(uc_mem_map_ptr) X(uc_hook_add) X(uc_context_alloc) X(uc_context_save)   \
    X(uc_context_restore) X(uc_strerror) X(uc_close) X(uc_reg_read) X(uc_reg_write) X(uc_mem_write) \
    X(uc_emu_start) X(uc_emu_stop)
struct Unicorn {
    UNICORN_FNS(HOST_LIB_FN)
} unicorn;

constexpr uint32_t kReturn = 0x0801FFF0;
constexpr uint32_t kStackTop = 0x20020000; // the top of DTCM
constexpr int kStackArgs = 6;

// QEMU's exception numbers as the interrupt hook reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2;

struct Core {
    bool tried = false;
    uc_engine *uc = nullptr;
    uc_context *clean = nullptr; // registers as at reset
    uc_hook hooks[3];
    Time charged = 0;             // virtual time run since the last dispatch point
    CpuEnd fault = CpuEnd::Returned;
    uint32_t fault_addr = 0;
    uint32_t stale_lo = UINT32_MAX, stale_hi = 0; // flash rewritten since the last call
};
Core core;

void OnBlock(uc_engine *uc, uint64_t, uint32_t size, void *) {
    core.charged += (Time)size * 5 / 4; // size / 2 cycles of 2.5 ns
    if (core.charged >= kCpuSliceNs) unicorn.uc_emu_stop(uc);
}

bool OnInvalid(uc_engine *, uc_mem_type type, uint64_t addr, int, int64_t, void *) {
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT: core.fault = CpuEnd::ReadFault; break;
    case UC_MEM_WRITE_UNMAPPED: core.fault = CpuEnd::WriteFault; break;
    case UC_MEM_WRITE_PROT: core.fault = CpuEnd::FlashWrite; break;
    default: core.fault = CpuEnd::FetchFault; break;
    }
    core.fault_addr = (uint32_t)addr;
    return false; // not handled: the run stops
}

void OnInterrupt(uc_engine *uc, uint32_t intno, void *) {
    uint32_t pc = 0;
    unicorn.uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    core.fault = intno == kExcpUdef ? CpuEnd::Undefined : CpuEnd::Exception;
    core.fault_addr = intno == kExcpSwi ? pc - 2 : pc; // an SVC reports the address after it
    unicorn.uc_emu_stop(uc);
}

void OnFlashChange(uint32_t addr, uint32_t len) {
    if (addr < core.stale_lo) core.stale_lo = addr;
    if (addr + len > core.stale_hi) core.stale_hi = addr + len;
}

bool Open() {
    if (core.tried) return core.uc != nullptr;
    core.tried = true;
    if (!HOST_LIB_LOAD(unicorn, "libunicorn.so.2", UNICORN_FNS)) {
        std::fprintf(stderr, "ostrel: cannot start the processor emulator\n");
        return false;
    }
    uc_engine *uc = nullptr;
    uc_err e = unicorn.uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc);
    if (e == UC_ERR_OK) e = unicorn.uc_ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_M7);
    const Region *r;
    int n = MemoryRegions(&r);
    for (int i = 0; e == UC_ERR_OK && i < n; i++) {
        uint32_t perms = r[i].kind == MemKind::Flash ? UC_PROT_READ | UC_PROT_EXEC
                                                     : UC_PROT_READ | UC_PROT_WRITE;
        e = unicorn.uc_mem_map_ptr(uc, r[i].base, r[i].size, perms, reinterpret_cast<void *>((uintptr_t)r[i].base));
    }
    if (e == UC_ERR_OK) e = unicorn.uc_hook_add(uc, &core.hooks[0], UC_HOOK_BLOCK, (void *)OnBlock, nullptr, 1, 0);
    if (e == UC_ERR_OK)
        e = unicorn.uc_hook_add(uc, &core.hooks[1], UC_HOOK_MEM_INVALID, (void *)OnInvalid, nullptr, 1, 0);
    if (e == UC_ERR_OK)
        e = unicorn.uc_hook_add(uc, &core.hooks[2], UC_HOOK_INTR, (void *)OnInterrupt, nullptr, 1, 0);
    if (e == UC_ERR_OK) e = unicorn.uc_context_alloc(uc, &core.clean);
    if (e == UC_ERR_OK) e = unicorn.uc_context_save(uc, core.clean);
    if (n == 0 && e == UC_ERR_OK) e = UC_ERR_MAP; // nothing mapped: nothing to run
    if (e != UC_ERR_OK) {
        std::fprintf(stderr, "ostrel: cannot start the processor emulator: %s\n", unicorn.uc_strerror(e));
        if (uc) unicorn.uc_close(uc);
        return false;
    }
    core.uc = uc;
    FlashOnChange(OnFlashChange);
    return true;
}

uint32_t Reg(int reg) {
    uint32_t v = 0;
    unicorn.uc_reg_read(core.uc, reg, &v);
    return v;
}

void SetReg(int reg, uint32_t v) { unicorn.uc_reg_write(core.uc, reg, &v); }

} // namespace

CpuResult CpuCall(uint32_t entry, const uint32_t args[10], const volatile int *stop) {
    if (!Open()) return {CpuEnd::Unavailable, 0, entry};
    uc_engine *uc = core.uc;
    if (core.stale_lo < core.stale_hi) {
        unicorn.uc_ctl(uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), (uint64_t)core.stale_lo,
                       (uint64_t)core.stale_hi);
        core.stale_lo = UINT32_MAX, core.stale_hi = 0;
    }

    unicorn.uc_context_restore(uc, core.clean);
    uint32_t sp = kStackTop - 4 * kStackArgs;
    if (unicorn.uc_mem_write(uc, sp, args + 4, 4 * kStackArgs) != UC_ERR_OK) return {CpuEnd::WriteFault, 0, sp};
    static const int argregs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    for (int i = 0; i < 4; i++) SetReg(argregs[i], args[i]);
    SetReg(UC_ARM_REG_SP, sp);
    SetReg(UC_ARM_REG_LR, kReturn | 1);

    uint32_t pc = entry;
    for (;;) {
        core.charged = 0;
        core.fault = CpuEnd::Returned;
        uc_err e = unicorn.uc_emu_start(uc, pc | 1, kReturn, 0, 0);
        Step(core.charged);
        pc = Reg(UC_ARM_REG_PC);
        if (core.fault != CpuEnd::Returned) return {core.fault, 0, core.fault_addr};
        if (e == UC_ERR_INSN_INVALID) return {CpuEnd::Undefined, 0, pc};
        if (e != UC_ERR_OK) return {CpuEnd::Exception, 0, pc};
        if (pc == kReturn) {
            uint64_t value = (uint64_t)Reg(UC_ARM_REG_R1) << 32 | Reg(UC_ARM_REG_R0);
            return {CpuEnd::Returned, value, 0};
        }
        // a slice ended (or a WFI): the interrupts have had their turn; go on unless stopped
        if (*stop) return {CpuEnd::Stopped, 0, pc};
    }
}

} // namespace sim
