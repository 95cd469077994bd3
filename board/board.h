// board.h - the platform interface: the one way from the firmware down to hardware.
//
// Everything above board/ reaches the chip only through these calls. The host build
// (board/host) implements them on the simulated Nucleo-144 in sim/; a chip build implements
// them with register-level drivers. Keep it narrow: what the firmware needs, named after that.
#pragma once
#include <cstdint>

// ---- memory map (the chip's own addresses; the host maps the same regions there) ----
// A board with another memory map (the emulator board) supplies these names itself.
#if defined(OSTREL_BOARD_mps2)
#include "board/mps2/map.h"
#else
constexpr uint32_t BOARD_FLASH_BASE = 0x08000000;    // 2 MB, two banks of eight 128 KB sectors
constexpr uint32_t BOARD_FLASH_SIZE = 0x00200000;
constexpr uint32_t BOARD_FLASH_BANK_SIZE = 0x00100000;
constexpr uint32_t BOARD_FLASH_SECTOR_SIZE = 0x00020000;
constexpr uint32_t BOARD_FLASH_WORD = 32;            // the smallest unit the flash programs
constexpr uint32_t BOARD_AXI_SRAM_BASE = 0x24000000; // 512 KB: variable table and heap
constexpr uint32_t BOARD_AXI_SRAM_SIZE = 0x00080000;
constexpr uint32_t BOARD_BKP_SRAM_BASE = 0x38800000; // 4 KB backup SRAM: survives a system reset
constexpr uint32_t BOARD_BKP_SRAM_SIZE = 0x00001000;
#endif

// ---- room for the interpreter's decoded program text, outside the BASIC heap ----
// On the chip the D2 SRAM, which nothing else uses; on the emulator board memory between its
// data and its heap; on the host memory that a system reset leaves alone (board/host/firmware.ld).
// All are left as reset left them: the interpreter clears what it reads.
#if defined(OSTREL_BOARD_stm32h743) || defined(OSTREL_BOARD_mps2)
#define BOARD_DECODE_RAM [[gnu::section(".decode")]]
#else
#define BOARD_DECODE_RAM [[gnu::section(".bss.decode")]]
#endif
constexpr uint32_t BOARD_DECODE_RAM_SIZE = 288 * 1024;

// ---- what the firmware provides; the board calls it ----
void OstrelMain();                   // the firmware's start-up and prompt loop; never returns
extern "C" void SysTick_Handler();   // every millisecond
extern "C" void USART3_IRQHandler(); // console UART: receive not empty / transmit empty

// ---- processor, clocks and interrupts ----
void board_init();                   // caches, clocks, power; on the chip a failure never returns
void board_tick_irq(bool enable);    // mask or unmask the millisecond tick (foreground critical sections)
void board_wait_event();             // sleep until the next interrupt (WFI)
void board_wait_console();           // as board_wait_event, while the firmware waits for console input
void board_poll();                   // a dispatch point between statements
[[noreturn]] void board_system_reset(); // system reset request; RAM except backup SRAM is lost
uint32_t board_rng();                // hardware random-number generator

// ---- TIM2: free-running 32-bit microsecond timer at 100 MHz ----
uint32_t board_timer_read();
void board_timer_write(uint32_t count);
void board_timer_wait(uint32_t count); // busy-wait until the counter reaches count (wrapping)

// ---- USART3: the serial console ----
void board_console_init(uint32_t baud); // 8N1, receive interrupt enabled
bool board_console_rx_ready();          // a received byte is waiting (RXNE)
uint8_t board_console_rx_read();        // read it (clears RXNE)
bool board_console_tx_ready();          // the transmit register can take a byte (TXE)
void board_console_tx_write(uint8_t c);
void board_console_tx_irq(bool enable); // transmit-empty interrupt on or off, atomically
void board_console_rx_hold(bool hold);  // flow control: ask the far end to hold back input

// ---- flash controller ----
// Erase `count` 128 KB sectors of a bank (1 or 2) from `first` (0-7) to 0xFF. False on failure.
bool board_flash_erase(int bank, int first, int count);
// Program one aligned 32-byte flash word. False when misaligned, outside flash or not erased.
bool board_flash_program(uint32_t addr, const uint8_t *data);
void board_cache_flush(); // make reads of freshly erased or programmed flash see the flash

// ---- GPIO: a pin is its number on the 144-pin package (1-144) ----
// The simulated board joins pins into nets (board.json); on the chip these are GPIO registers.
enum class BoardPinMode : uint8_t {
    Off,       // not driven, not read (analog/reset state)
    Input,     // digital input
    Output,    // push-pull output
    OpenDrain, // drives low only; released is high-impedance
    Analog,    // analog input (ADC)
};
enum class BoardPull : uint8_t { None, Up, Down };
bool board_pin_exists(int pin);         // the package has a GPIO on this pin
void board_pin_config(int pin, BoardPinMode mode, BoardPull pull);
void board_pin_write(int pin, int level); // 0 or 1; for OpenDrain 1 releases the line
int board_pin_read(int pin);              // the level the input register sees: 0 or 1
double board_pin_volts(int pin);          // the voltage on an analog input (0 to 3.3)
void board_pin_toggle(int pin);            // invert the output latch
// Rising edges the pin's external interrupt line has seen since power-up (wrapping): counting
// inputs take differences of it.
uint32_t board_pin_edges(int pin);
// One 12-bit conversion of the ADC (0-4095 over 0 to 3.3 V) on an analog pin; pin 0 is the
// internal voltage reference.
uint32_t board_adc_read(int pin);
// Timer outputs for PWM: channel 1 is TIM1 (CH1-CH4 on PE9, PE11, PE13, PE14), channel 2 is TIM4
// (CH1-CH4 on PD12, PD13, PD14, PD15), given as package pins.
constexpr int BOARD_PWM_PINS[2][4] = {{60, 64, 66, 67}, {81, 82, 85, 86}};
// Starts (or changes) a channel at hz with duty[i] percent on output i; a negative duty leaves
// that output unused (the pin is not driven by the timer).
void board_pwm_start(int ch, double hz, const double duty[4]);
void board_pwm_stop(int ch);

// ---- SPI buses 1 to 3 (master, full duplex) ----
void board_spi_open(int bus, uint32_t hz, int mode, int bits); // mode 0-3, 8 or 16 bits
void board_spi_close(int bus);
// Clock out n frames from tx (null: zeros) and store what comes back in rx (may be null).
void board_spi_transfer(int bus, const uint8_t *tx, uint8_t *rx, uint32_t n);

// ---- DAC: two 12-bit channels (1 and 2) ----
void board_dac_enable(int ch, bool on);
void board_dac_write(int ch, uint32_t code); // 0-4095

// ---- files ----
// The SD card sits on SPI with its select on PD14 (D10 of the board's expansion header); its FAT volume
// is reached through ff.h.
constexpr int BOARD_SD_CS_PIN = 85;
#include "board/ff.h"

// ---- memory and machine code (CSUB and CFUNCTION routines, PEEK and POKE) ----
// What backs every byte of [addr, addr + len): nothing (a hole, or a peripheral whose registers
// may change when read), flash (read and execute; only the flash controller writes it) or RAM.
// Mixed or wrapping ranges are None.
enum class BoardMem : uint8_t { None, Flash, Ram };
BoardMem board_memory(uint32_t addr, uint32_t len);

// How a routine ended. On the chip a fault goes to the fault handlers instead.
enum class BoardCodeEnd : uint8_t {
    Returned,   // value holds r1:r0
    Stopped,    // *stop became non-zero while it ran
    ReadFault,  // addr: a read of memory nothing backs
    WriteFault, // addr: a write to memory nothing backs
    FlashWrite, // addr: a store into flash
    FetchFault, // addr: code fetched from outside flash (a jump to 0, into RAM or a hole)
    Undefined,  // addr: an undefined instruction
    Exception,  // addr: a supervisor call, breakpoint or other processor exception
    Unavailable, // this board cannot run machine code
};
struct BoardCodeResult {
    BoardCodeEnd end;
    uint64_t value;
    uint32_t addr;
};
// Calls Thumb code at `entry` (bit 0 set) by the procedure call standard: args[0..3] in r0-r3,
// args[4..9] on the stack, a 64-bit result in r1:r0. Interrupts keep running meanwhile; the run
// is abandoned when *stop becomes non-zero (the break key), where the board can interrupt it.
BoardCodeResult board_code_call(uint32_t entry, const uint32_t args[10], const volatile int *stop);

// ---- audio sample clock (TIM8) ----
// TIM8's update interrupt paces the sound: one sample per update, written with board_dac_write.
// The timer runs from the 200 MHz timer clock, so not every rate is exact: start returns the rate
// it runs at, from which the firmware derives its phase steps.
extern "C" void TIM8_UP_TIM13_IRQHandler(); // provided by the firmware
double board_audio_clock_start(uint32_t hz); // (re)start at the nearest rate to hz (1000-200000)
void board_audio_clock_stop();
void board_audio_clock_ack();                // the handler clears the update flag first

// ---- serial ports COM1 to COM3 (COM4 is the console's USART3) ----
// COM1 is USART1, COM2 USART2, COM3 USART6; 8 data bits, no parity, 1 stop bit.
constexpr uint32_t BOARD_PERIPHERAL_CLOCK = 100000000; // the UARTs' bus clock (APB, 100 MHz)
void board_com_open(int port, uint32_t baud);  // enabled at this rate, receive interrupt on
void board_com_close(int port);                // disabled: what is on the wire now is lost
bool board_com_rx_ready(int port);             // a received byte is waiting (RXNE)
uint8_t board_com_rx_read(int port);           // read it (clears RXNE)
bool board_com_tx_ready(int port);             // the transmit register can take a byte (TXE)
void board_com_tx_write(int port, uint8_t c);
void board_com_tx_irq(int port, bool enable);  // transmit-empty interrupt on or off
extern "C" void USART1_IRQHandler();           // COM1: receive not empty / transmit empty
extern "C" void USART2_IRQHandler();           // COM2
extern "C" void USART6_IRQHandler();           // COM3

// ---- devices on the pins ----
// The pins of SPI buses 1 to 3, as output (MOSI), input (MISO), clock (SCK). Bus 2 is the
// display's; bus 3 is SPI3 on PB5, PB4, PB3.
constexpr int BOARD_SPI_PINS[3][3] = {{91, 90, 89}, {36, 35, 34}, {135, 134, 133}};
// Edge capture: every edge of the pin is time-stamped with the TIM2 count (input capture into a
// queue) until it is switched off; the oldest unread edge is taken with board_pin_captured.
void board_pin_capture(int pin, bool on);
bool board_pin_captured(int pin, uint32_t *stamp, int *level);
