// board_code.cpp - the host build of the memory query and of machine-code calls: the memory
// map of sim/memory and the emulated core of sim/cortex_m7.
#include "board/board.h"

#include "sim/cortex_m7.h"
#include "sim/memory.h"

BoardMem board_memory(uint32_t addr, uint32_t len) {
    switch (sim::MemoryKind(addr, len)) {
    case sim::MemKind::Flash: return BoardMem::Flash;
    case sim::MemKind::Ram: return BoardMem::Ram;
    default: return BoardMem::None;
    }
}

BoardCodeResult board_code_call(uint32_t entry, const uint32_t args[10], const volatile int *stop) {
    sim::CpuResult r = sim::CpuCall(entry, args, stop);
    static_assert((int)sim::CpuEnd::Unavailable == (int)BoardCodeEnd::Unavailable);
    return {static_cast<BoardCodeEnd>(r.end), r.value, r.addr};
}
