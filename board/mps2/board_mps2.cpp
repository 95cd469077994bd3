// board_mps2.cpp - the platform interface (board/board.h) on qemu's mps2-an500, a Cortex-M7 with
// a double-precision FPU: the whole firmware above board/ runs on an emulated processor.
//
// The console is UART0 (0x40004000). Flash is a model in PSRAM with the chip's rules (sector
// erase to 0xFF, one program per erased 32-byte word), kept in the file mps2-flash.bin of qemu's
// working directory through semihosting, so it survives power cycles like the host board's
// flash.bin. TIM2 is made from a CMSDK timer, the RNG is a seeded generator.
//
// How a run ends: the command line (semihosting) says how many console bytes the input holds
// (--input N). Once the firmware has read that many, waits for more and its output is out, the
// board exits through semihosting, as the host board does at the end of its input. --stats
// reports the instructions executed (qemu counts them: -icount, 2 ns each) and the statements.
#include "board/board.h"

#include "board/mps2/semihost.h"
#include "board/stm32h743/crt.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {
inline volatile uint32_t &reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t *>(addr); }

// ---- the machine's registers (CMSDK peripherals, Cortex-M7 core) ----
constexpr uint32_t UART0 = 0x40004000;
constexpr uint32_t UART_DATA = UART0 + 0x00, UART_STATE = UART0 + 0x04, UART_CTRL = UART0 + 0x08;
constexpr uint32_t UART_INTCLEAR = UART0 + 0x0C, UART_BAUDDIV = UART0 + 0x10;
constexpr uint32_t STATE_TXFULL = 1u << 0, STATE_RXFULL = 1u << 1;
constexpr uint32_t CTRL_TXEN = 1u << 0, CTRL_RXEN = 1u << 1, CTRL_TXIE = 1u << 2, CTRL_RXIE = 1u << 3;
constexpr uint32_t INT_TX = 1u << 0, INT_RX = 1u << 1;
constexpr int IRQ_UART0_RX = 0, IRQ_UART0_TX = 1;

// CMSDK timers count down at the 25 MHz peripheral clock: timer 0 free-running as the time
// base, timer 1 as the one-shot that wakes the UART model.
constexpr uint32_t TIMER0 = 0x40000000, TIMER1 = 0x40001000;
constexpr uint32_t TIMER_CTRL = 0x00, TIMER_VALUE = 0x04, TIMER_RELOAD = 0x08, TIMER_INTCLEAR = 0x0C;
constexpr uint32_t TCTRL_EN = 1u << 0, TCTRL_IE = 1u << 3;
constexpr int IRQ_TIMER1 = 9;
constexpr uint32_t TICK_NS = 40;

constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, SYST_CVR = 0xE000E018;
constexpr uint32_t NVIC_ISER = 0xE000E100, NVIC_ICER = 0xE000E180, NVIC_ISPR = 0xE000E200;
constexpr uint32_t NVIC_IPR = 0xE000E400;
constexpr uint32_t SCB_VTOR = 0xE000ED08, SCB_AIRCR = 0xE000ED0C, SCB_SHPR3 = 0xE000ED20;
constexpr uint32_t SCB_CFSR = 0xE000ED28, SCB_HFSR = 0xE000ED2C, SCB_BFAR = 0xE000ED38;

constexpr uint32_t PCLK_HZ = 25000000;
constexpr uint8_t PRIO_UART = 0x00, PRIO_SYSTICK = 0xF0;
constexpr uint32_t INSN_NS = 2; // qemu -icount shift=1

// ---- what a system reset must not lose: RAM that neither the start-up code nor qemu's reload
// of the image touches (the 4 KB below backup SRAM; qemu's RAM is zero at power-on) ----
struct Retained {
    uint32_t magic;
    uint32_t rx_taken;   // console bytes read so far in this run
    uint64_t statements; // for --stats
    uint64_t idle_ns;
};
constexpr uint32_t kMagic = 0x4F535452;
Retained &g_kept = *reinterpret_cast<Retained *>(BOARD_BKP_SRAM_BASE - 0x1000);

// ---- state of this start ----
uint32_t g_input_len = 0xFFFFFFFFu; // console input bytes of the run (unknown: never ends)
bool g_stats = false;
bool g_seeded = false;
uint64_t g_seed;
int g_flash_fd = -1;
volatile bool g_tx_irq, g_rx_held;
uint32_t g_timer_offset;
uint64_t g_time_high; // time base: timer 0's wraps
uint32_t g_time_last;

// Console line model: the machine's UART moves bytes at once; the chip's USART3 takes 10 bit
// times a byte each way. Received: the next byte counts as arrived one byte-time after the
// previous one was read (the far end starts a byte only into an empty receiver). Sent: a
// byte written while the shift register is busy waits in the data register (TXE low) until
// the shift register frees. Timer 1 wakes the model when either falls due.
uint64_t g_byte_ns = 260417;
uint64_t g_rx_due;       // when the byte in the UART counts as received
uint64_t g_tx_shift_end; // when the shift register frees
bool g_tdr_full;

void Nvic(uint32_t base, int irq) { reg(base + 4 * (irq / 32)) = 1u << (irq % 32); }

void Err(const char *s) {
    static int fd = -2;
    if (fd == -2) fd = sh::open(":tt", sh::MODE_A);
    if (fd >= 0) sh::write(fd, s, (uint32_t)std::strlen(s));
}

void ErrHex(uint32_t v) {
    char h[11] = "0x";
    for (int i = 9; i >= 2; i--, v >>= 4) h[i] = "0123456789abcdef"[v & 15];
    Err(h);
}

void ErrDec(uint64_t v) {
    char d[24];
    int i = 23;
    d[i] = 0;
    do d[--i] = (char)('0' + v % 10);
    while (v /= 10);
    Err(d + i);
}

// Timer 0 counts since this start, over 64 bits. Read at least every tick (171 s per wrap).
uint64_t NowTicks() {
    uint32_t m = crt::irq_save();
    uint32_t e = 0xFFFFFFFFu - reg(TIMER0 + TIMER_VALUE);
    if (e < g_time_last) g_time_high += 1ull << 32;
    g_time_last = e;
    uint64_t t = g_time_high + e;
    crt::irq_restore(m);
    return t;
}
uint64_t NowNs() { return NowTicks() * TICK_NS; }

// ---- command line: --input N, --seed N, --stats ----
void ParseCommandLine() {
    static char buf[256];
    uint32_t a[2] = {(uint32_t)(uintptr_t)buf, sizeof buf - 1};
    if (sh::call(sh::SYS_GET_CMDLINE, a) != 0) return;
    buf[a[1] < sizeof buf ? a[1] : sizeof buf - 1] = 0;
    for (char *p = std::strtok(buf, " "); p; p = std::strtok(nullptr, " ")) {
        if (!std::strncmp(p, "--input=", 8)) g_input_len = (uint32_t)std::strtoul(p + 8, nullptr, 0);
        else if (!std::strncmp(p, "--seed=", 7)) {
            g_seed = std::strtoull(p + 7, nullptr, 0);
            g_seeded = true;
        } else if (!std::strcmp(p, "--stats")) g_stats = true;
    }
}

// ---- flash model, with its file ----
// Erasing and saving go through qemu (semihosting), so that, as on the host board, they take
// no emulated time: input typed meanwhile finds the firmware as quick as there. An erase
// writes the file from 128 KB of 0xFF kept behind the flash model, then reads it back.
uint8_t *FlashMem() { return reinterpret_cast<uint8_t *>(BOARD_FLASH_BASE); }
uint8_t *Erased() { return reinterpret_cast<uint8_t *>(BOARD_FLASH_BASE + BOARD_FLASH_SIZE); }

void FlashSave(uint32_t off, uint32_t n) {
    if (g_flash_fd < 0) return;
    sh::seek(g_flash_fd, off);
    sh::write(g_flash_fd, FlashMem() + off, n);
}

// A missing file is a freshly loaded firmware: the options sector zeros (the image programs it
// so), everything else erased.
void FlashLoad() {
    std::memset(Erased(), 0xFF, BOARD_FLASH_SECTOR_SIZE);
    g_flash_fd = sh::open("mps2-flash.bin", sh::MODE_RPB);
    if (g_flash_fd >= 0 && sh::flen(g_flash_fd) == (int)BOARD_FLASH_SIZE &&
        sh::read(g_flash_fd, FlashMem(), BOARD_FLASH_SIZE) == 0)
        return;
    if (g_flash_fd >= 0) {
        const uint32_t c[1] = {(uint32_t)g_flash_fd};
        sh::call(sh::SYS_CLOSE, c);
    }
    std::memset(FlashMem(), 0xFF, BOARD_FLASH_SIZE);
    std::memset(FlashMem(), 0, 2 * BOARD_FLASH_SECTOR_SIZE);
    g_flash_fd = sh::open("mps2-flash.bin", sh::MODE_WPB);
    FlashSave(0, BOARD_FLASH_SIZE);
}

// ---- RNG: xoshiro256** seeded through splitmix64, as the host board's, so a seed gives the
// same numbers there and here ----
uint64_t g_rng[4] = {1, 2, 3, 4};
uint64_t SplitMix(uint64_t &x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

[[noreturn]] void PowerOff(int status) {
    if (g_stats) {
        uint64_t busy = NowNs() - g_kept.idle_ns;
        Err("mps2: ");
        ErrDec(busy / INSN_NS);
        Err(" instructions, ");
        ErrDec(g_kept.statements);
        Err(" statements\n");
    }
    sh::exit(status);
}

// ---- the console line model ----
void Pend(int irq) { Nvic(NVIC_ISPR, irq); }

bool TxFree(uint64_t now) {
    if (g_tdr_full && now >= g_tx_shift_end) { // the data register moves to the shift register
        g_tx_shift_end += g_byte_ns;
        g_tdr_full = false;
    }
    return !g_tdr_full;
}

bool RxArrived(uint64_t now) {
    return !g_rx_held && (reg(UART_STATE) & STATE_RXFULL) && now >= g_rx_due;
}

// Arms timer 1 for the next moment the USART3 interrupt condition may start to hold.
void Schedule(uint64_t now) {
    uint64_t due = ~0ull;
    if (!g_rx_held && (reg(UART_STATE) & STATE_RXFULL) && g_rx_due > now) due = g_rx_due;
    if (g_tx_irq && g_tdr_full && g_tx_shift_end < due) due = g_tx_shift_end;
    reg(TIMER1 + TIMER_CTRL) = 0;
    reg(TIMER1 + TIMER_INTCLEAR) = 1;
    if (due == ~0ull) return;
    uint64_t ticks = (due - now + TICK_NS - 1) / TICK_NS;
    if (ticks < 1) ticks = 1;
    if (ticks > 0xFFFFFFF0u) ticks = 0xFFFFFFF0u;
    reg(TIMER1 + TIMER_RELOAD) = 0xFFFFFFFFu;
    reg(TIMER1 + TIMER_VALUE) = (uint32_t)ticks;
    reg(TIMER1 + TIMER_CTRL) = TCTRL_EN | TCTRL_IE;
}

// Every source of the USART3 interrupt ends here: a byte landed in the machine's UART, timer 1,
// or the foreground enabling the transmit interrupt or releasing the receive hold.
extern "C" void Mps2Console() {
    reg(UART_INTCLEAR) = INT_RX | INT_TX;
    reg(TIMER1 + TIMER_INTCLEAR) = 1;
    // Level-triggered, as the chip's: the handler runs again while its condition holds.
    for (uint64_t now; RxArrived(now = NowNs()) || (g_tx_irq && TxFree(now));) USART3_IRQHandler();
    Schedule(NowNs());
}

extern "C" void Mps2SysTick() {
    NowTicks(); // keeps the time base's wrap count
    SysTick_Handler();
}

extern "C" void HardFault_Handler() {
    uint32_t *sp;
    __asm volatile("tst lr, #4\n ite eq\n mrseq %0, msp\n mrsne %0, psp" : "=r"(sp));
    Err("mps2: processor fault, CFSR ");
    ErrHex(reg(SCB_CFSR));
    Err(" HFSR ");
    ErrHex(reg(SCB_HFSR));
    Err(" BFAR ");
    ErrHex(reg(SCB_BFAR));
    Err(" PC ");
    ErrHex(sp[6]);
    Err(" LR ");
    ErrHex(sp[5]);
    Err("\n");
    sh::exit(3);
}

using Vector = void (*)();
struct VectorTable {
    const void *stack;
    Vector core[15];
    Vector irq[32];
};
extern "C" uint32_t __stack_top[];

constexpr VectorTable MakeVectors() {
    VectorTable t{};
    t.stack = __stack_top;
    t.core[0] = Reset_Handler;
    for (int i = 1; i < 15; i++) t.core[i] = Default_Handler;
    for (int i = 1; i <= 5; i++) t.core[i] = HardFault_Handler; // NMI and the four faults
    for (int i = 6; i < 10; i++) t.core[i] = nullptr;
    t.core[14] = Mps2SysTick;
    for (Vector &v : t.irq) v = Default_Handler;
    t.irq[IRQ_UART0_RX] = Mps2Console; // the machine's UART received a byte
    t.irq[IRQ_UART0_TX] = Mps2Console; // raised only by hand: the model's own wake-up
    t.irq[IRQ_TIMER1] = Mps2Console;
    return t;
}
} // namespace

__attribute__((section(".vectors"), used)) const VectorTable g_vectors = MakeVectors();

[[noreturn]] void board_halt(int status) {
    Err("mps2: the firmware stopped, status ");
    ErrDec((uint32_t)status);
    Err("\n");
    sh::exit(status ? status : 1);
}

void board_early_init() {}

// ---- processor, clocks and interrupts ----

void board_init() {
    reg(SCB_VTOR) = 0;
    if (g_kept.magic != kMagic) g_kept = {kMagic, 0, 0, 0}; // power-on: qemu's RAM starts at 0
    ParseCommandLine();
    if (!g_seeded) {
        const uint32_t none[1] = {0};
        g_seed = (uint64_t)(uint32_t)sh::call(sh::SYS_TIME, none) * 2654435761u;
    }
    for (uint64_t &w : g_rng) w = SplitMix(g_seed);
    FlashLoad();

    reg(SCB_SHPR3) = (reg(SCB_SHPR3) & 0x00FFFFFFu) | (uint32_t)PRIO_SYSTICK << 24;
    reg(SYST_RVR) = PCLK_HZ / 1000 - 1;
    reg(SYST_CVR) = 0;
    reg(SYST_CSR) = 7; // enable, interrupt, processor clock

    reg(TIMER0 + TIMER_RELOAD) = 0xFFFFFFFFu;
    reg(TIMER0 + TIMER_VALUE) = 0xFFFFFFFFu;
    reg(TIMER0 + TIMER_CTRL) = TCTRL_EN;
    g_timer_offset = 0;
}

void board_tick_irq(bool enable) { crt::set_basepri(enable ? 0 : PRIO_SYSTICK); }

void board_wait_event() {
    uint64_t t0 = NowNs();
    crt::dsb();
    __asm volatile("wfi");
    g_kept.idle_ns += NowNs() - t0;
}

// The last byte may have reached the firmware's ring after it looked there and before this
// call: the run ends only at the second call in a row that finds all input taken, the firmware
// having found its ring empty in between.
void board_wait_console() {
    static uint32_t taken_before = ~0u;
    bool all = g_kept.rx_taken >= g_input_len && !(reg(UART_STATE) & STATE_RXFULL);
    if (all && taken_before == g_kept.rx_taken) {
        while (g_tx_irq) board_wait_event(); // the firmware's transmit ring drains
        PowerOff(0);
    }
    taken_before = all ? g_kept.rx_taken : ~0u;
    board_wait_event();
}

void board_poll() { g_kept.statements++; }

[[noreturn]] void board_system_reset() {
    crt::dsb();
    reg(SCB_AIRCR) = 0x05FA0000u | (reg(SCB_AIRCR) & 0x700u) | 4u;
    crt::dsb();
    for (;;) __asm volatile("nop");
}

uint32_t board_rng() {
    uint64_t *s = g_rng;
    uint64_t r = Rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return (uint32_t)(r >> 32);
}

// ---- TIM2: 100 counts a microsecond, four for each 25 MHz timer count ----

static uint32_t Elapsed() { return (uint32_t)NowTicks() * 4u; }
uint32_t board_timer_read() { return Elapsed() + g_timer_offset; }
void board_timer_write(uint32_t count) { g_timer_offset = count - Elapsed(); }
void board_timer_wait(uint32_t count) {
    while (board_timer_read() < count) {}
}

// ---- console on UART0, through the line model ----

void board_console_init(uint32_t baud) {
    if (baud < 300) baud = 300;
    uint32_t m = crt::irq_save();
    reg(UART_CTRL) = 0;
    reg(UART_BAUDDIV) = PCLK_HZ / baud < 16 ? 16 : PCLK_HZ / baud;
    reg(UART_INTCLEAR) = INT_TX | INT_RX;
    reg(UART_CTRL) = CTRL_TXEN | CTRL_RXEN | CTRL_RXIE;
    g_byte_ns = (10ull * 1000000000ull + baud / 2) / baud;
    uint64_t now = NowNs();
    g_rx_due = now + g_byte_ns;
    g_tx_shift_end = now;
    g_tdr_full = false;
    g_tx_irq = false;
    g_rx_held = false;
    for (int irq : {IRQ_UART0_RX, IRQ_UART0_TX, IRQ_TIMER1}) {
        reg(NVIC_IPR + irq) = PRIO_UART;
        Nvic(NVIC_ISER, irq);
    }
    crt::irq_restore(m);
}

bool board_console_rx_ready() { return RxArrived(NowNs()); }

uint8_t board_console_rx_read() {
    g_kept.rx_taken++;
    uint8_t c = (uint8_t)reg(UART_DATA);
    g_rx_due = NowNs() + g_byte_ns;
    return c;
}

bool board_console_tx_ready() {
    uint32_t m = crt::irq_save();
    bool r = TxFree(NowNs());
    crt::irq_restore(m);
    return r;
}

void board_console_tx_write(uint8_t c) {
    uint32_t m = crt::irq_save();
    uint64_t now = NowNs();
    TxFree(now);
    if (now >= g_tx_shift_end) g_tx_shift_end = now + g_byte_ns; // straight into the shift register
    else g_tdr_full = true;
    while (reg(UART_STATE) & STATE_TXFULL) {} // the machine's UART waits for qemu's output
    reg(UART_DATA) = c;
    crt::irq_restore(m);
}

void board_console_tx_irq(bool enable) {
    uint32_t m = crt::irq_save();
    g_tx_irq = enable;
    if (enable) Pend(IRQ_UART0_TX);
    crt::irq_restore(m);
}

// Held input stays in qemu's character device: the UART takes no new byte until this one is read.
void board_console_rx_hold(bool hold) {
    uint32_t m = crt::irq_save();
    g_rx_held = hold;
    if (!hold) Pend(IRQ_UART0_TX);
    crt::irq_restore(m);
}

// ---- flash model ----

bool board_flash_erase(int bank, int first, int count) {
    if ((bank != 1 && bank != 2) || first < 0 || count < 1 || first + count > 8) return false;
    uint32_t off = (uint32_t)(bank - 1) * BOARD_FLASH_BANK_SIZE + (uint32_t)first * BOARD_FLASH_SECTOR_SIZE;
    uint32_t n = (uint32_t)count * BOARD_FLASH_SECTOR_SIZE;
    if (g_flash_fd >= 0) {
        for (uint32_t i = 0; i < n; i += BOARD_FLASH_SECTOR_SIZE) {
            sh::seek(g_flash_fd, off + i);
            sh::write(g_flash_fd, Erased(), BOARD_FLASH_SECTOR_SIZE);
        }
        sh::seek(g_flash_fd, off);
        if (sh::read(g_flash_fd, FlashMem() + off, n) == 0) return true;
    }
    std::memset(FlashMem() + off, 0xFF, n); // no file: the emulated processor does it
    FlashSave(off, n);
    return true;
}

bool board_flash_program(uint32_t addr, const uint8_t *data) {
    if (addr % BOARD_FLASH_WORD || addr < BOARD_FLASH_BASE ||
        addr - BOARD_FLASH_BASE > BOARD_FLASH_SIZE - BOARD_FLASH_WORD)
        return false;
    uint32_t off = addr - BOARD_FLASH_BASE;
    uint8_t *dst = FlashMem() + off;
    for (uint32_t i = 0; i < BOARD_FLASH_WORD; i++)
        if (dst[i] != 0xFF) return false;
    std::memcpy(dst, data, BOARD_FLASH_WORD);
    FlashSave(off, BOARD_FLASH_WORD);
    return true;
}

void board_cache_flush() {} // the emulator has no caches to disagree with memory
