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

static void FlashWriteBlock() {
    if (!board_flash_program(realflashpointer - BOARD_FLASH_WORD, FlashWord)) error("Flash write fail");
}

void FlashWriteInit(int area) {
    i8p = 0;
    memset(FlashWord, 0xFF, sizeof(FlashWord));
    if (area & PROGRAM_FLASH) {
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
