// fuzz_board.h - the simulated board and a fresh interpreter for the fuzz targets.
//
// Every input runs as the prompt runs a line: from a clean runtime, with errors reported and
// unwound to the prompt. A run may loop or wait for input for ever, so each one is stopped after
// a budget of virtual time as the break key stops it; a restart request (OPTION, CPU RESTART)
// ends it too.
#pragma once
#include "board/board.h"
#include "board/host/host.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "sim/clock.h"
#include "sim/memory.h"
#include "sim/nucleo.h"
#include "sim/nvic.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace fuzz {

inline sim::Event &Budget() {
    static sim::Event e;
    return e;
}

inline void StopRun(void *) { // as Ctrl-C does
    VXAbort = 1;
    WantPoll();
}

// Once per process: the memory map on a throw-away board directory, the parts wired, the clock
// in fast mode (waits jump ahead instead of sleeping).
inline void Board() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "/tmp/ostrel-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    std::string err;
    if (!sim::MapMemory(dir, &err)) {
        std::fprintf(stderr, "fuzz: %s\n", err.c_str());
        std::abort();
    }
    std::remove((std::string(dir) + "/flash.bin").c_str()); // the mapping keeps it
    rmdir(dir);
    sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler);
    sim::NvicSetHandler(sim::IRQ_USART3, USART3_IRQHandler);
    sim::NucleoStart();
    sim::SetPacing(sim::Pacing::Fast);
    Budget().fire = StopRun;
    sim::ClockRegister(&Budget());
    ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
    SOption = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE);
    RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
    LoadOptions();
    if (Option.Baudrate == 0) ResetAllFlash();
    InitBasic();
    InitHeap();
    Init_Usart();
}

// The state the prompt loop starts a line in, after a clean start (with the factory options
// unless they are what is being tried). The console runs fast, so that output does not eat the
// run's budget.
inline void Fresh(bool factory = true) {
    sim::NucleoReset(); // every input on the same board: its parts as after a reset
    ConsoleTxBufHead = 0;
    ConsoleTxBufTail = 0;
    if (factory) {
        ResetAllOptions();
        Option.ProgFlashSize = PROGMEM_SIZE;
    }
    Option.Baudrate = 1000000;
    Init_Usart();
    ClearProgram();
    VXAbort = 0;
    BreakKey = 3;
    StatementDepth = 0;
    CurrentLinePtr = nullptr;
    ConsoleRxBufHead = 0;
    ConsoleRxBufTail = 0;
    ErrorInPrompt = 0;
    tknbuf[0] = 0;
}

// Runs f as the prompt runs a statement, for at most `ms` of virtual time.
template <class F> void Run(F f, unsigned ms = 5) {
    VXAbort = 0;
    sim::Schedule(&Budget(), sim::Now() + ms * sim::kMillisecond);
    try {
        LocalIndex = 0;
        ClearTempMemory();
        CurrentLinePtr = nullptr;
        PrepareProgram(0);
        f();
    } catch (UnwindToMark &) {
        ContinuePoint = nextstmt;
    } catch (UnwindToStatement &) {
        std::abort(); // never escapes the engine
    } catch (board_host::SystemReset &) {
        sim::NucleoReset(); // a restart was asked for: what follows starts from power-up
        Init_Usart();
        ClearProgram();
    }
    sim::Cancel(&Budget());
    StatementDepth = 0;
    VXAbort = 0;
}

// One line typed at the prompt: at most 255 characters, as the line editor hands it over.
inline void TypedLine(const uint8_t *data, size_t n) {
    size_t len = n < (size_t)MAXSTRLEN ? n : (size_t)MAXSTRLEN;
    memcpy(inpbuf, data, len);
    inpbuf[len] = 0;
    if (!*inpbuf) return;
    Run([] {
        tokenise(1);
        if (tknbuf[0] == T_NEWLINE) memset(tknbuf, ' ', 3);
        ExecuteProgram(tknbuf);
    });
}

inline void RunStoredProgram() {
    Run([] {
        static unsigned char run[] = {0, 0, 0, 0};
        run[0] = (unsigned char)GetCommandValue("Run");
        ExecuteProgram(run);
    });
    Run([] {
        static unsigned char list[] = {0, 'A', 'L', 'L', 0, 0, 0};
        list[0] = (unsigned char)GetCommandValue("List");
        Option.Height = 0; // no paging: nothing answers its key prompt
        ExecuteProgram(list);
    });
}

} // namespace fuzz
