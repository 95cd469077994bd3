// cortex_m7.h - the processor core, for the machine code the firmware calls: a Cortex-M7 with
// its double-precision FPU running Thumb code out of the board's own memory map.
#pragma once
#include <cstdint>

namespace sim {

enum class CpuEnd : uint8_t {
    Returned,   // the routine returned; value is r1:r0
    Stopped,    // *stop became non-zero
    ReadFault,  // addr was read and nothing backs it
    WriteFault, // addr was written and nothing backs it
    FlashWrite, // a store into flash at addr
    FetchFault, // an instruction fetch at addr outside flash
    Undefined,  // an undefined instruction at addr
    Exception,  // another processor exception (SVC, BKPT, ...) at addr
    Unavailable // the emulator could not be started
};
struct CpuResult {
    CpuEnd end;
    uint64_t value;
    uint32_t addr;
};

// Calls the Thumb code at entry (bit 0 set) with args[0..3] in r0-r3 and args[4..9] on the
// stack, the stack at the top of DTCM. The clock moves on as the code runs (dispatch points
// between slices of it), and the run is abandoned when *stop is found non-zero there.
CpuResult CpuCall(uint32_t entry, const uint32_t args[10], const volatile int *stop);

// The virtual time a slice of code may take before the next dispatch point.
constexpr uint64_t kCpuSliceNs = 100000;

} // namespace sim
