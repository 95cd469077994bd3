// program_bench.cpp - programs stored in program memory and run as a running program runs them,
// which is where the interpreter keeps what the text decodes to: the cost of a statement, of a
// variable reference and of a FUNCTION call, each as part of a loop of 10000 passes (the loop's
// own cost is the first case; the others' differences from it are the marginal costs).
#include "bench/bench_board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

namespace {

struct Case {
    const char *label;
    const char *program; // lines separated by CR, as AUTOSAVE receives them
    int items;           // what one run counts: passes, references or calls
};

const Case Cases[] = {
    {"pass of FOR I ... NEXT I", "FOR I = 1 TO 10000 : NEXT I", 10000},
    {"pass with S = S + 1", "FOR I = 1 TO 10000 : S = S + 1 : NEXT I", 10000},
    {"pass with IF S < 0 THEN S = 0", "FOR I = 1 TO 10000 : IF S < 0 THEN S = 0\rNEXT I", 10000},
    {"reference, 8 a pass: X = A + A + A + A + A + A + A + A",
     "A = 1 : FOR I = 1 TO 10000 : X = A + A + A + A + A + A + A + A : NEXT I", 80000},
    {"element reference, 4 a pass: X = M(1) + M(2) + M(3) + M(4)",
     "IF D = 0 THEN DIM M(5)\rD = 1 : FOR I = 1 TO 10000 : X = M(1) + M(2) + M(3) + M(4) : NEXT I", 40000},
    {"FUNCTION call: X = F(I)", "FUNCTION F(N)\rF = N\rEND FUNCTION\rFOR I = 1 TO 10000 : X = F(I) : NEXT I",
     10000},
    {"SUB call: P I", "SUB P(N)\rEND SUB\rFOR I = 1 TO 10000 : P I : NEXT I", 10000},
    {"GOSUB and RETURN", "FOR I = 1 TO 10000 : GOSUB 9 : NEXT I\rEND\r9 RETURN", 10000},
    {"built-in function: X = SQR(I) + CHR$(65 + I MOD 26) = \"A\"",
     "FOR I = 1 TO 10000 : X = SQR(I) + (CHR$(65 + I MOD 26) = \"A\") : NEXT I", 10000},
};

void Store(const char *program) {
    BenchBoard();
    ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
    Option.ProgFlashSize = PROGMEM_SIZE; // no library image
    ClearRuntime();
    std::string text = std::string(program) + "\r";
    SaveProgramToFlash((unsigned char *)text.data(), 0);
    PrepareProgram(1);
}

// One run of the stored program, as a statement of a running program runs it (RUN "file"):
// what was decoded stays decoded from one run to the next. (The programs make no errors: a
// message would wait for the console line, which nothing here drains.)
void Run() {
    StatementDepth = 1;
    try {
        ExecuteProgram(ProgFlash);
    } catch (UnwindToMark &) { // END
    }
    StatementDepth = 0;
}

void BM_Stored(benchmark::State &state) {
    const Case &c = Cases[state.range(0)];
    Store(c.program);
    Run(); // decoded once before the timing
    for (auto _ : state) Run();
    state.SetItemsProcessed(state.iterations() * c.items);
    state.SetLabel(c.label);
    ClearRuntime();
}

} // namespace

BENCHMARK(BM_Stored)->DenseRange(0, (int)std::size(Cases) - 1)->Unit(benchmark::kMicrosecond);
