// core_bench.cpp - the interpreter core's own costs: tokenising lines, the engine's
// per-statement overhead, expressions and the usual loops.
#include "bench/bench_board.h"
#include "core/Ostrel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

static void Setup() { BenchBoard(); }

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

// Lines tokenised as a stored program holds them: each line up to its terminating zero, then
// the two zeros that end the program.
static std::vector<unsigned char> Stored(std::initializer_list<const char *> lines) {
    std::vector<unsigned char> p;
    for (const char *l : lines) {
        strcpy((char *)inpbuf, l);
        tokenise(0);
        unsigned char *e = tknbuf;
        while (e[0] || e[1]) e++;
        p.insert(p.end(), tknbuf, e + 1);
    }
    p.insert(p.end(), {0, 0});
    return p;
}

// One expression evaluated again and again from the same text, as a loop body does.
static const char *const Expressions[] = {
    "S + I * 0.5",
    "K / 2 * 3 + 4 - 5",
    "(A * A + B * B) > 4",
    "SIN(K) + LOG(K)",
    "M(3) + M(4)",
    "LEFT$(T$, 5) + \"x\"",
};

static void BM_Expression(benchmark::State &state) {
    Setup();
    static std::vector<unsigned char> init;
    if (init.empty()) {
        ClearVars(0);
        init = Stored({"S = 1: I = 2: K = 3: A = 0.25: B = 0.5: T$ = \"abcdefgh\"", "DIM M(5)"});
        ExecuteProgram(init.data());
    }
    const char *text = Expressions[state.range(0)];
    // the expression's tokenised text, as an assignment's right-hand side holds it
    std::string line = std::string("X = ") + text;
    std::vector<unsigned char> prog = Stored({line.c_str()});
    unsigned char *expr = prog.data() + 3;
    while (*expr != tokenEQUAL) expr++;
    expr++;
    for (auto _ : state) {
        int t = T_NOTYPE;
        double f;
        int64_t i;
        unsigned char *s;
        evaluate(expr, &f, &i, &s, &t, 0);
        ClearTempMemory();
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(i);
    }
    state.SetLabel(text);
}
BENCHMARK(BM_Expression)->DenseRange(0, (int)std::size(Expressions) - 1);

// Whole loops through the engine, the program in host memory. (A GOTO searches program memory
// in flash, so jumps are left to the BASIC programs of compare.py.)
static const char *const Loops[][3] = {
    {"FOR I = 1 TO 10000", "S = S + I * 0.5", "NEXT I"},
    {"FOR I% = 1 TO 10000", "", "NEXT"},
    {"FOR I = 1 TO 10000", "M(I MOD 5) = I", "NEXT I"},
};

static void BM_Loop(benchmark::State &state) {
    Setup();
    const auto &l = Loops[state.range(0)];
    std::string a = std::string("10 ") + l[0], b = std::string("20 ") + l[1], c = std::string("30 ") + l[2];
    std::vector<unsigned char> prog = Stored({"5 DIM M(5)", a.c_str(), b.c_str(), c.c_str()});
    for (auto _ : state) {
        ClearVars(0);
        ExecuteProgram(prog.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel(std::string(l[0]) + " : " + l[1] + " : " + l[2]);
}
BENCHMARK(BM_Loop)->DenseRange(0, (int)std::size(Loops) - 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
