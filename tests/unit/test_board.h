// test_board.h - the simulated board for unit tests that link the firmware: its memory map on a
// throw-away board directory and its parts wired, once per test process.
#pragma once
#include "board/board.h"
#include "core/Ostrel.h"
#include "sim/memory.h"
#include "sim/nucleo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void MapBoardMemory() {
    if (sim::MemoryMapped()) return;
    char dir[] = "/tmp/ostrel-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string err;
    ASSERT_TRUE(sim::MapMemory(dir, &err)) << err;
    std::remove((std::string(dir) + "/flash.bin").c_str()); // the mapping keeps it
    std::remove(dir);
    sim::NucleoStart();
}

// The board mapped and the interpreter as start-up leaves it, outside any program.
inline void FreshInterpreter() {
    MapBoardMemory();
    RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
    CurrentLinePtr = nullptr;
    InitBasic();
}

// The message template of the error that f raises, or "(no error)". Errors unwind as under
// ON ERROR SKIP: recorded, not printed.
template <class F> std::string ErrorOf(F f) {
    int savedAbort = OptionErrorAbort, savedDepth = StatementDepth;
    OptionErrorAbort = 1;
    StatementDepth = 1;
    std::string msg = "(no error)";
    try {
        f();
    } catch (UnwindToStatement &) {
        msg = VXErrMsg;
    } catch (UnwindToMark &) {
        msg = VXErrMsg;
    }
    OptionErrorAbort = savedAbort;
    StatementDepth = savedDepth;
    return msg;
}
