// main.cpp - start-up of the board and the command prompt loop.
#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "graphics/Graphics.h"
#include "io/Pins.h"
#include "storage/Flash.h"

#include <cstring>

static void PromptLoop();

static bool ProgramStored() { return ProgFlash[0] == T_NEWLINE; }

// Loops opened by the previous typed line point into tknbuf, which the next line overwrites;
// those of a stopped program stay, for CONTINUE. A GOSUB or SUB frame called from that line
// then returns to an empty line, which ends the run.
static void DropTypedLoops() {
    static unsigned char ended[] = {0, 0, 0};
    RetargetFrames(tknbuf, tknbuf + TKNBUF_SIZE, ended);
    auto typed = [](const unsigned char *p) { return p >= tknbuf && p < tknbuf + TKNBUF_SIZE; };
    int n = 0;
    for (int i = 0; i < forindex; i++)
        if (!typed(forstack[i].forptr)) forstack[n++] = forstack[i];
    forindex = n;
    n = 0;
    for (int i = 0; i < doindex; i++)
        if (!typed(dostack[i].doptr)) dostack[n++] = dostack[i];
    doindex = n;
}

void OstrelMain() {
    ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
    SOption = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE);
    board_init();

    LoadOptions();
    if (Option.Baudrate == 0) ResetAllFlash(); // a freshly loaded firmware: factory settings
    else RecoverFlash();

    RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
    initTimers();
    initExtIO();
    InitBasic();
    InitHeap();
    InitDisplaySPI(0); // a configured panel: pins, hooks, size, a cleared screen

    uSec(1000);
    ConsoleRxBufHead = 0;
    ConsoleRxBufTail = 0;
    RestoreTypedAhead();
    ErrorInPrompt = 0;
    Init_Usart();

    bool autorun = Option.Autorun && ProgramStored();
    if (!autorun) {
        VXPrintString("Korvane Ostrel Ver 5.04.07\r\n");
        VXPrintString("BASIC computer on the STM32H743 Nucleo-144\r\n");
        VXPrintString("AUTOSAVE or EDIT enters a program, RUN runs it, LIST shows it\r\n");
        VXPrintString("\r\n");
    }

    tknbuf[0] = 0;
    bool first = true;
    for (;;) {
        try {
            if (first) {
                first = false;
                // not after a restart for a new setting; the program starts as RUN starts it
                // (state cleared, its SUB/FUNCTION table built, the library image first)
                if (autorun && _excep_code != 9996) {
                    static unsigned char run[] = {0, 0, 0, 0};
                    run[0] = (unsigned char)GetCommandValue("Run");
                    ExecuteProgram(run);
                }
            }
            PromptLoop();
        } catch (UnwindToMark &) {
            if (!ProgramResumed) DropFramesBelow(PromptFrames); // those of an earlier stop
            ContinuePoint = nextstmt;
            tknbuf[0] = 0;
        }
    }
}

static void PromptLoop() {
    for (;;) {
        VXAbort = 0;
        BreakKey = 3;
        LocalIndex = 0;
        ClearTempMemory();
        CurrentLinePtr = nullptr;
        if (VXCharPos > 1) VXPrintString("\r\n");
        _excep_code = 0;
        PromptFrames = gosubindex;
        ProgramResumed = 0;
        PrepareProgram(0);
        if (!ErrorInPrompt && FindSubFun((unsigned char *)"VX.PROMPT", 0) >= 0) {
            ErrorInPrompt = 1;
            static unsigned char prompt[] = "VX.PROMPT\0\0";
            ExecuteProgram(prompt);
        } else {
            VXPrintString("> ");
        }
        ErrorInPrompt = 0;

        VXgetline(0, (char *)inpbuf);
        if (!*inpbuf) continue;
        tokenise(1);
        DropTypedLoops();
        if (tknbuf[0] == T_NEWLINE) memset(tknbuf, ' ', 3); // a typed line number is ignored
        ExecuteProgram(tknbuf);
    }
}
