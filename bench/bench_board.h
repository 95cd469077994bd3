// bench_board.h - the simulated board's memory for the benchmarks that link the firmware: its
// memory map on a throw-away board directory, its parts wired, the interpreter started.
#pragma once
#include "board/board.h"
#include "core/Ostrel.h"
#include "sim/memory.h"
#include "sim/nucleo.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline void BenchBoard() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "/tmp/ostrel-bench-XXXXXX";
    std::string err;
    if (!mkdtemp(dir) || !sim::MapMemory(dir, &err)) {
        std::fprintf(stderr, "ostrel_bench: the board's memory: %s\n", err.c_str());
        std::exit(1);
    }
    std::remove((std::string(dir) + "/flash.bin").c_str()); // the mapping keeps it
    rmdir(dir);
    sim::NucleoStart();
    RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
    CurrentLinePtr = nullptr;
    InitBasic();
    InitHeap();
}
