// Flash.h - program memory, the options record and the flash writer.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PROGMEM_SIZE = 0x80000; // four 128 KB sectors of bank 2

extern unsigned char *ProgFlash; // program memory, 0x08100000
// Whether p lies in program memory (what the interpreter keeps of a text is kept only there).
inline bool InProgramMemory(const void *p) { return (uintptr_t)p - (uintptr_t)ProgFlash < PROGMEM_SIZE; }
extern unsigned char *SOption;   // the options sector, 0x08020000

// The options record: copied byte for byte to and from flash, so its layout is a storage format.
struct option_s {
    uint8_t Autorun;
    uint8_t Tab;
    uint8_t ConsoleMode;
    uint8_t ListCase;
    uint8_t Height;
    uint8_t Width;
    uint8_t reserved6[2];
    int32_t PIN;
    int32_t Baudrate;
    int32_t ColourCode;
    uint8_t DisplayType;
    uint8_t DisplayOrientation;
    uint8_t TouchCS;
    uint8_t TouchIRQ;
    uint8_t TouchSwapXY;
    uint8_t reserved25[3];
    int32_t TouchXZero;
    int32_t TouchYZero;
    uint8_t reserved36[4];
    double TouchXScale;
    double TouchYScale;
    uint8_t LcdDC;
    uint8_t LcdCS;
    uint8_t LcdReset;
    uint8_t SerialConsole;
    uint8_t SdCS;
    uint8_t AudioReadErrorsIgnored;
    int8_t SdWP;
    uint8_t PanelParam1;
    uint8_t LcdConsole;
    uint8_t DefaultFont;
    uint8_t reserved66;
    uint8_t TouchClick;
    int32_t ProgFlashSize;
    uint8_t reserved72[8];
    int32_t DefaultFC;
    int32_t DefaultBC;
    int32_t reserved88;
    uint8_t RtcPin2;
    uint8_t RtcPin1;
    uint8_t reserved94[6];
    uint8_t PanelParam2;
    uint8_t reserved101;
    int16_t MaxCtrls;
    uint16_t Palette[256];
    uint8_t reserved616[2];
    uint8_t reserved618[6];
};
static_assert(sizeof(option_s) == 624);
static_assert(offsetof(option_s, Baudrate) == 12 && offsetof(option_s, ColourCode) == 16);
static_assert(offsetof(option_s, DisplayType) == 20 && offsetof(option_s, TouchXZero) == 28);
static_assert(offsetof(option_s, TouchXScale) == 40 && offsetof(option_s, LcdDC) == 56);
static_assert(offsetof(option_s, LcdConsole) == 64 && offsetof(option_s, ProgFlashSize) == 68);
static_assert(offsetof(option_s, DefaultFC) == 80 && offsetof(option_s, RtcPin2) == 92);
static_assert(offsetof(option_s, PanelParam2) == 100 && offsetof(option_s, MaxCtrls) == 102);
static_assert(offsetof(option_s, Palette) == 104 && offsetof(option_s, reserved616) == 616);

extern option_s Option;

void LoadOptions();
// Start-up, after LoadOptions: puts right what a power cut during a flash write left.
void RecoverFlash();
// Start-up: input typed ahead of a restart (OPTION, CPU RESTART) back into the receive ring.
void RestoreTypedAhead();
void SaveOptions();
void ResetAllOptions();
void ResetAllFlash();

// Set by OPTION and not stored (Options.cpp): the supply voltage that scales analog readings
// and the DAC, and whether file errors abort the program.
extern double VCC;
extern int OptionFileErrorAbort;

// The saved variables (SavedVars.cpp): VAR SAVE's records in a flash sector of their own.
constexpr uint32_t SAVED_VARS_SIZE = 0x20000;
extern unsigned char *const SavedVarsFlash; // 0x08180000
// The length of the record at p; 0 at the end marker, and at a damaged record or one that would
// run past the end of the sector, which end the set as well.
int SavedVarRecordSize(const unsigned char *p);

// the flash writer: every flash write goes through it
void FlashWriteInit(int area);
void FlashWriteByte(unsigned char b);
void FlashWriteWord(uint32_t w);
void FlashWriteClose();
constexpr int PROGRAM_FLASH = 1, SAVED_VARS_FLASH = 2, SAVED_OPTIONS_FLASH = 4;
