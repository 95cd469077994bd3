// fuzz_flash.cpp - a damaged flash image met at start-up. The first byte chooses what is
// damaged (bit 0: the options record, from the next 624 bytes; otherwise the factory record);
// the rest is program memory as found. Then start-up's checks, and the program run and listed.
#include "tests/fuzz/fuzz_board.h"

#include "sim/flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Board();
    if (size < 1) return 0;
    uint8_t what = data[0];
    data++, size--;
    uint8_t *flash = sim::FlashWritable();
    uint8_t *options = flash + BOARD_FLASH_SECTOR_SIZE;
    uint8_t *program = flash + BOARD_FLASH_BANK_SIZE;
    ResetAllOptions();
    Option.ProgFlashSize = PROGMEM_SIZE;
    memset(options, 0xFF, BOARD_FLASH_WORD * 20);
    if (what & 1) {
        size_t n = size < sizeof(option_s) ? size : sizeof(option_s);
        memcpy(&Option, data, n);
        data += n, size -= n;
    }
    memcpy(options, &Option, sizeof(option_s));
    size_t n = size < PROGMEM_SIZE ? size : PROGMEM_SIZE;
    memset(program, 0xFF, PROGMEM_SIZE);
    memcpy(program, data, n);

    // start-up
    LoadOptions();
    if (Option.Baudrate == 0) ResetAllFlash();
    else RecoverFlash();
    fuzz::Fresh(false);
    fuzz::RunStoredProgram();
    return 0;
}
