// core_bench.cpp - the interpreter core's own costs: tokenising lines and the engine's
// per-statement overhead.
#include "core/Ostrel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <sys/mman.h>
#include <vector>

static void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    // the heap region, where the engine's temporaries live
    mmap((void *)(uintptr_t)0x24000000, 0x80000, PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    RAMBase = (unsigned char *)(uintptr_t)0x24000000;
    InitBasic();
    InitHeap();
}

static const char *const TypicalLines[] = {
    "10 FOR I = 1 TO 100 STEP 2",
    "  PRINT \"Total: \"; total; TAB(20); LEFT$(name$, 10)",
    "IF a < = b AND c$ <> \"x\" THEN GOSUB 500 ELSE x = x + 1",
    "DIM matrix(10, 20) AS INTEGER",
    "Loop1: x = SIN(angle) * radius + COS(angle) ' a comment",
    "SELECT CASE key",
    "LOOP UNTIL INKEY$ <> \"\"",
};

static void BM_Tokenise(benchmark::State &state) {
    Setup();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const char *l : TypicalLines) {
            strcpy((char *)inpbuf, l);
            tokenise(0);
            bytes += strlen(l);
        }
        benchmark::DoNotOptimize(tknbuf[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::size(TypicalLines));
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_Tokenise);

// A program of `n` lines, each holding one statement made by `stmt`, as the engine walks it.
static std::vector<unsigned char> Program(int n, bool rem) {
    std::vector<unsigned char> p;
    for (int i = 0; i < n; i++) {
        p.insert(p.end(), {T_NEWLINE, (unsigned char)((i + 1) >> 8), (unsigned char)((i + 1) & 0xFF)});
        if (rem) p.push_back((unsigned char)GetCommandValue("Rem"));
        const char *t = rem ? " a remark" : "' a comment";
        p.insert(p.end(), t, t + strlen(t));
        p.push_back(0);
    }
    p.insert(p.end(), {0, 0, 0});
    return p;
}

static void BM_ExecuteStatements(benchmark::State &state) {
    Setup();
    bool rem = state.range(1);
    std::vector<unsigned char> prog = Program((int)state.range(0), rem);
    for (auto _ : state) ExecuteProgram(prog.data());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel(rem ? "REM statements" : "' comments");
}
BENCHMARK(BM_ExecuteStatements)->Args({10000, 0})->Args({10000, 1});

BENCHMARK_MAIN();
