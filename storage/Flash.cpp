// Flash.cpp - the flash writer, the options record's load and store, and the factory reset.
#include "storage/Flash.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"

#include <cstring>

unsigned char *ProgFlash;
unsigned char *SOption;
option_s Option;

// The writer assembles one 32-byte flash word at a time; realflashpointer is the flash address
// of the next byte, so a full buffer belongs 32 bytes below it.
static uint8_t FlashWord[BOARD_FLASH_WORD];
static int i8p;
static uint32_t realflashpointer;

// The first flash word of a sequence is programmed last, by FlashWriteClose. Every reader takes
// an area whose first byte is erased for an empty one (no program, no saved variables; the
// options record is checked at start-up), so a write cut short by a power failure or an error
// leaves an empty area, never a program or a value that stops part way.
static uint8_t HeldWord[BOARD_FLASH_WORD];
static uint32_t HeldAddr; // 0: nothing held
static bool HoldNext;

static void FlashWriteBlock() {
    uint32_t addr = realflashpointer - BOARD_FLASH_WORD;
    if (HoldNext) {
        HoldNext = false;
        memcpy(HeldWord, FlashWord, sizeof HeldWord);
        HeldAddr = addr;
        return;
    }
    if (!board_flash_program(addr, FlashWord)) error("Flash write fail");
}

void FlashWriteInit(int area) {
    i8p = 0;
    HoldNext = true;
    HeldAddr = 0;
    memset(FlashWord, 0xFF, sizeof(FlashWord));
    if (area & PROGRAM_FLASH) {
        // what the interpreter kept about the old program's text goes with it: every writer of
        // program memory starts here
        ForgetProgramPositions();
        if (!board_flash_erase(2, 0, 4)) error("Failed to erase program memory");
        realflashpointer = BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE;
    }
    if (area & SAVED_OPTIONS_FLASH) {
        if (!board_flash_erase(1, 1, 1)) error("Failed to erase Option memory");
        realflashpointer = BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE;
    }
    if (area & SAVED_VARS_FLASH) {
        if (!board_flash_erase(2, 4, 1)) error("Failed to erase Saved Variable memory");
        realflashpointer = BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE + 4 * BOARD_FLASH_SECTOR_SIZE;
    }
    board_cache_flush();
}

void FlashWriteByte(unsigned char b) {
    FlashWord[i8p++] = b;
    realflashpointer++;
    if (i8p == (int)BOARD_FLASH_WORD) {
        i8p = 0;
        FlashWriteBlock();
        memset(FlashWord, 0xFF, sizeof(FlashWord));
    }
}

void FlashWriteWord(uint32_t w) {
    for (int i = 0; i < 4; i++) FlashWriteByte((unsigned char)(w >> (8 * i)));
}

void FlashWriteClose() {
    while (i8p != 0) FlashWriteByte(0xFF);
    HoldNext = false;
    if (HeldAddr) {
        uint32_t addr = HeldAddr;
        HeldAddr = 0;
        if (!board_flash_program(addr, HeldWord)) error("Flash write fail");
    }
}

namespace {
bool Erased(const unsigned char *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) { // eight bytes at a time: start-up looks at whole sectors
        uint64_t w;
        memcpy(&w, p + i, sizeof w);
        if (w != ~(uint64_t)0) return false;
    }
    for (; i < n; i++)
        if (p[i] != 0xFF) return false;
    return true;
}

// Whether the stored lines have the form every reader relies on, so that none of them can walk
// out of program memory: lines of a marker, two number bytes and statements ended by 0, labels
// of a name that stays inside its line, and the two zeros that end the program, all within
// `size` bytes. What lies behind (the routine table) is read with its own bounds.
bool WellFormed(const unsigned char *p, uint32_t size) {
    uint32_t off = 0;
    if (size >= 2 && p[0] == 0 && p[1] == 0) return true; // the empty program
    for (;;) {
        if (off + 3 >= size || p[off] != T_NEWLINE) return false;
        off += 3;
        for (;;) {
            if (off + 1 >= size) return false;
            unsigned char c = p[off];
            if (c == 0) {
                if (p[off + 1] == 0) return true;
                off++;
                if (p[off] == T_NEWLINE) break;
            } else if (c == T_NEWLINE) {
                return false;
            } else if (c == T_LABEL) {
                uint32_t len = p[off + 1];
                if (len == 0 || len > (uint32_t)MAXVARLEN || off + 2 + len >= size) return false;
                for (uint32_t i = 0; i < len; i++)
                    if (!isnamechar(p[off + 2 + i])) return false;
                off += 2 + len;
            } else {
                off++;
            }
        }
    }
}
} // namespace

void RecoverFlash() {
    // An options record without its first word was cut short: the factory settings, and the
    // program (still whole, or empty) stays.
    if (Erased(SOption, BOARD_FLASH_WORD)) {
        ResetAllOptions();
        Option.ProgFlashSize = PROGMEM_SIZE;
        SaveOptions();
    }
    // A split of program memory (a library image behind the program) that lies outside it, or
    // whose library has not the stored form, would send RUN and every search out of flash: the
    // whole of it is the program's.
    int32_t split = Option.ProgFlashSize;
    if (split <= 0 || split > (int32_t)PROGMEM_SIZE ||
        (split < (int32_t)PROGMEM_SIZE && !WellFormed(ProgFlash + split, PROGMEM_SIZE - (uint32_t)split))) {
        Option.ProgFlashSize = PROGMEM_SIZE;
        SaveOptions();
    }
    // An area whose first byte is erased is empty; what an erase or a write cut short left
    // behind it goes, so that nothing can ever read it.
    if (*ProgFlash == 0xFF && !Erased(ProgFlash, PROGMEM_SIZE)) FlashWriteInit(PROGRAM_FLASH);
    // A program that does not have the stored form (damaged flash) is not run into: cleared.
    else if (*ProgFlash != 0xFF && !WellFormed(ProgFlash, (uint32_t)Option.ProgFlashSize))
        FlashWriteInit(PROGRAM_FLASH);
    if (*SavedVarsFlash == 0xFF && !Erased(SavedVarsFlash, SAVED_VARS_SIZE)) FlashWriteInit(SAVED_VARS_FLASH);
}

void LoadOptions() { memcpy(&Option, SOption, sizeof(Option)); }

// Typed characters waiting in the console's receive ring are not waited for: nothing reads the
// ring while the record is stored, so such a wait would never end, and the receive interrupt
// keeps filling the ring through the erase.
void SaveOptions() {
    if (memcmp(&Option, SOption, sizeof(Option)) == 0) return; // no wear for an unchanged record
    FlashWriteInit(SAVED_OPTIONS_FLASH);
    const unsigned char *p = (const unsigned char *)&Option;
    for (size_t i = 0; i < sizeof(Option); i++) FlashWriteByte(p[i]);
    FlashWriteClose();
}

void ResetAllOptions() {
    Option.Autorun = 0;
    Option.Tab = 2;
    Option.ConsoleMode = 0;
    Option.ListCase = 7;
    Option.Height = 24;
    Option.Width = 80;
    Option.PIN = 0;
    Option.Baudrate = 38400;
    Option.ColourCode = 0;
    Option.DisplayType = 0;
    Option.DisplayOrientation = 0;
    Option.TouchCS = 0;
    Option.TouchIRQ = 0;
    Option.TouchXZero = -999999;
    Option.TouchXScale = 0.0;
    Option.LcdDC = 0;
    Option.LcdCS = 0;
    Option.LcdReset = 0;
    Option.SerialConsole = 1;
    Option.SdCS = BOARD_SD_CS_PIN;
    Option.AudioReadErrorsIgnored = 0;
    Option.SdWP = 0;
    Option.PanelParam1 = 0;
    Option.LcdConsole = 0;
    Option.DefaultFont = 1;
    Option.reserved66 = 0;
    Option.TouchClick = 0;
    Option.DefaultFC = 0xFFFFFF;
    Option.DefaultBC = 0;
    Option.reserved88 = 100;
    Option.RtcPin2 = 0;
    Option.RtcPin1 = 0;
    static const uint8_t r94[6] = {2, 0, 1, 0, 255, 1};
    memcpy(Option.reserved94, r94, sizeof(r94));
    Option.MaxCtrls = 201;
    static const uint16_t pal[8] = {0x0000, 0x001F, 0x07E0, 0x07FF, 0xF800, 0xF81F, 0xFFE0, 0xFFFF};
    memset(Option.Palette, 0, sizeof(Option.Palette));
    memcpy(Option.Palette, pal, sizeof(pal));
    Option.reserved616[0] = Option.reserved616[1] = 0;
}

void ResetAllFlash() {
    Option.ProgFlashSize = PROGMEM_SIZE;
    ResetAllOptions();
    SaveOptions();
    FlashWriteInit(PROGRAM_FLASH);
    FlashWriteByte(0);
    FlashWriteByte(0);
    FlashWriteClose();
}
