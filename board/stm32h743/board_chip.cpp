// board_chip.cpp - the platform interface (board/board.h) on the STM32H743 of the Nucleo-144:
// vector table, clocks and power, SysTick, TIM2, the RNG, backup SRAM, USART3 and the flash
// controller, as register-level drivers (addresses and bits in regs.h).
#include "board/board.h"

#include "board/stm32h743/crt.h"
#include "board/stm32h743/regs.h"

#include <cstring>
#include <initializer_list>

using namespace h7;

extern "C" uint32_t __stack_top[]; // from the linker script

// ---- vector table: at 0x08000000, where the processor boots from ----

extern "C" void HardFault_Handler();

namespace {
using Vector = void (*)();
struct VectorTable {
    const void *stack;
    Vector core[15];
    Vector irq[IRQ_COUNT];
};

constexpr VectorTable MakeVectors() {
    VectorTable t{};
    t.stack = __stack_top;
    t.core[0] = Reset_Handler;       // 1: reset
    for (int i = 1; i < 15; i++) t.core[i] = Default_Handler;
    t.core[1] = HardFault_Handler;   // 2: NMI
    t.core[2] = HardFault_Handler;   // 3: hard fault
    t.core[3] = HardFault_Handler;   // 4: memory management
    t.core[4] = HardFault_Handler;   // 5: bus fault
    t.core[5] = HardFault_Handler;   // 6: usage fault
    for (int i = 6; i < 10; i++) t.core[i] = nullptr; // 7-10 reserved
    t.core[14] = SysTick_Handler;    // 15: SysTick
    for (Vector &v : t.irq) v = Default_Handler;
    t.irq[IRQ_USART3] = USART3_IRQHandler;
    t.irq[IRQ_TIM8_UP] = TIM8_UP_TIM13_IRQHandler;
    return t;
}
} // namespace

__attribute__((section(".vectors"), used)) const VectorTable g_vectors = MakeVectors();

// ---- fatal faults: a note on the console, then a system reset brings the board back ----

namespace {
void PolledPut(const char *s) {
    if (!(reg(RCC_APB1LENR) & APB1L_USART3EN) || !(reg(USART_CR1) & UCR1_TE)) return;
    for (; *s; s++) {
        for (int i = 0; i < 1000000 && !(reg(USART_ISR) & UISR_TXE); i++) {}
        reg(USART_TDR) = (uint8_t)*s;
    }
    for (int i = 0; i < 1000000 && !(reg(USART_ISR) & UISR_TC); i++) {}
}

void PutHex(char *out, uint32_t v) {
    for (int i = 7; i >= 0; i--, v >>= 4) out[i] = "0123456789ABCDEF"[v & 15];
    out[8] = 0;
}
} // namespace

[[noreturn]] void board_halt(int status) {
    crt::irq_save();
    char hex[9];
    PutHex(hex, (uint32_t)status);
    PolledPut("\r\nFirmware stopped (");
    PolledPut(hex);
    PolledPut("), restarting\r\n");
    board_system_reset();
}

extern "C" void HardFault_Handler() {
    crt::irq_save();
    char hex[9];
    PutHex(hex, reg(SCB_CFSR));
    PolledPut("\r\nProcessor fault (CFSR ");
    PolledPut(hex);
    PolledPut("), restarting\r\n");
    board_system_reset();
}

void board_early_init() {}

// ---- processor, clocks and interrupts ----

namespace {
void WaitSet(uint32_t addr, uint32_t bits) {
    while ((reg(addr) & bits) != bits) {}
}

void Clocks() {
    // Supply from the internal regulator, then voltage scale 1, which 400 MHz needs.
    reg(PWR_CR3) = (reg(PWR_CR3) & ~CR3_BYPASS) | CR3_LDOEN;
    WaitSet(PWR_CSR1, CSR1_ACTVOSRDY);
    reg(PWR_D3CR) = (reg(PWR_D3CR) & ~(3u << 14)) | D3CR_VOS_SCALE1;
    WaitSet(PWR_D3CR, D3CR_VOSRDY);

    // The 8 MHz clock from the on-board debugger (HSE in bypass); CSI for the compensation
    // cell; HSI48 for the RNG.
    reg(RCC_CR) |= CR_HSEBYP;
    reg(RCC_CR) |= CR_HSEON | CR_CSION | CR_HSI48ON;
    WaitSet(RCC_CR, CR_HSERDY | CR_CSIRDY | CR_HSI48RDY);

    // PLL1: 8 MHz / 4 = 2 MHz (input range 2-4 MHz), x 400 = 800 MHz (wide VCO);
    // P / 2 = 400 MHz system clock, Q / 4 = 200 MHz, R / 2 = 400 MHz.
    reg(RCC_PLLCKSELR) = (reg(RCC_PLLCKSELR) & ~(0x3u | 0x3Fu << 4)) | 2u /* HSE */ | 4u << 4;
    reg(RCC_PLLCFGR) = (reg(RCC_PLLCFGR) & ~0xFu) | 1u << 2 /* RGE 2-4 MHz, wide VCO, integer */ |
                       1u << 16 | 1u << 17 | 1u << 18; // P, Q and R outputs on
    reg(RCC_PLL1DIVR) = (400u - 1) | (2u - 1) << 9 | (4u - 1) << 16 | (2u - 1) << 24;
    reg(RCC_CR) |= CR_PLL1ON;
    WaitSet(RCC_CR, CR_PLL1RDY);

    // Flash: two wait states and the programming delay for a 200 MHz AXI clock at scale 1,
    // before the clock goes up.
    reg(FLASH_ACR) = 2u | 2u << 4;
    while ((reg(FLASH_ACR) & 0x3F) != (2u | 2u << 4)) {}

    // CPU 400 MHz; AHB / 2 = 200 MHz; APB1, APB2, APB3, APB4 / 2 = 100 MHz each.
    reg(RCC_D1CFGR) = 0u << 8 | 8u /* HPRE / 2 */ | 4u << 4 /* D1PPRE / 2 */;
    reg(RCC_D2CFGR) = 4u << 4 | 4u << 8;
    reg(RCC_D3CFGR) = 4u << 4;
    reg(RCC_CFGR) = (reg(RCC_CFGR) & ~7u) | CFGR_SW_PLL1;
    while (((reg(RCC_CFGR) >> 3) & 7u) != CFGR_SW_PLL1) {}

    // I/O compensation cell, for the fast edges of the console and SPI pins.
    reg(RCC_APB4ENR) |= APB4_SYSCFGEN;
    readback(RCC_APB4ENR);
    reg(SYSCFG_CCCSR) |= CCCSR_EN;
    WaitSet(SYSCFG_CCCSR, CCCSR_READY);
}

// Backup SRAM holds the restart code across a system reset; after any other reset (power-on,
// the reset button, a brown-out) its contents are undefined, so it starts cleared.
void BackupSram() {
    reg(RCC_AHB4ENR) |= AHB4ENR_BKPRAMEN;
    readback(RCC_AHB4ENR);
    reg(PWR_CR1) |= CR1_DBP;
    crt::dsb();
    if (!(reg(RCC_RSR) & RSR_SFTRSTF)) {
        volatile uint32_t *p = reinterpret_cast<volatile uint32_t *>(BOARD_BKP_SRAM_BASE);
        for (uint32_t i = 0; i < BOARD_BKP_SRAM_SIZE / 4; i++) p[i] = 0;
    }
    reg(RCC_RSR) |= RSR_RMVF;
}

void FlashUnlock(uint32_t bank) {
    if (reg(FLASH + bank + FLASH_CR) & FCR_LOCK) {
        reg(FLASH + bank + FLASH_KEYR) = FLASH_KEY1;
        reg(FLASH + bank + FLASH_KEYR) = FLASH_KEY2;
    }
}
} // namespace

void board_init() {
    reg(SCB_VTOR) = BOARD_FLASH_BASE;
    Clocks();
    BackupSram();

    reg(RCC_AHB4ENR) |= 0x7FFu; // every GPIO port
    readback(RCC_AHB4ENR);

    // SysTick: every millisecond from the 400 MHz processor clock, below the console in priority.
    reg(SCB_SHPR3) = (reg(SCB_SHPR3) & 0x00FFFFFFu) | (uint32_t)PRIO_SYSTICK << 24;
    reg(SYST_RVR) = CPU_HZ / 1000 - 1;
    reg(SYST_CVR) = 0;
    reg(SYST_CSR) = SYST_ENABLE | SYST_TICKINT | SYST_CLKSOURCE;

    // TIM2: the 200 MHz timer clock / 2, free-running over all 32 bits.
    reg(RCC_APB1LENR) |= APB1L_TIM2EN;
    readback(RCC_APB1LENR);
    reg(TIM_CR1) = 0;
    reg(TIM_PSC) = 1;
    reg(TIM_ARR) = 0xFFFFFFFFu;
    reg(TIM_EGR) = TEGR_UG; // load the prescaler now
    reg(TIM_SR) = 0;
    reg(TIM_CR1) = TCR1_ARPE | TCR1_CEN;

    reg(RCC_AHB2ENR) |= AHB2ENR_RNGEN | AHB2ENR_SRAMEN; // the D2 SRAM holds the decoded program
    readback(RCC_AHB2ENR);
    reg(RNG_CR) = RNGCR_RNGEN;

    FlashUnlock(0);
    FlashUnlock(FLASH_BANK2);
}

// The tick is the only interrupt below the console's priority: BASEPRI holds it pending
// (never lost) while masked, in one instruction.
void board_tick_irq(bool enable) { crt::set_basepri(enable ? 0 : PRIO_SYSTICK); }

void board_wait_event() {
    crt::dsb();
    __asm volatile("wfi");
}
void board_wait_console() { board_wait_event(); }
void board_poll() {}

[[noreturn]] void board_system_reset() {
    crt::dsb();
    reg(SCB_AIRCR) = AIRCR_VECTKEY | (reg(SCB_AIRCR) & AIRCR_PRIGROUP) | AIRCR_SYSRESETREQ;
    crt::dsb();
    for (;;) __asm volatile("nop");
}

// A seed error restarts the generator; a generator that never becomes ready (no 48 MHz clock)
// still gives numbers, from the microsecond timer, rather than hang the board.
uint32_t board_rng() {
    for (int tries = 0; tries < 100000; tries++) {
        uint32_t sr = reg(RNG_SR);
        if (sr & (RNGSR_SECS | RNGSR_SEIS)) {
            reg(RNG_SR) = sr & ~RNGSR_SEIS;
            reg(RNG_CR) = 0;
            reg(RNG_CR) = RNGCR_RNGEN;
            continue;
        }
        if (sr & RNGSR_CEIS) reg(RNG_SR) = sr & ~RNGSR_CEIS;
        if (sr & RNGSR_DRDY) {
            uint32_t v = reg(RNG_DR);
            if (v) return v; // a 0 read can follow a seed error
        }
    }
    static uint32_t x = 0x9E3779B9u;
    x ^= reg(TIM_CNT);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// ---- TIM2 ----

uint32_t board_timer_read() { return reg(TIM_CNT); }
void board_timer_write(uint32_t count) { reg(TIM_CNT) = count; }
void board_timer_wait(uint32_t count) {
    while (reg(TIM_CNT) < count) {}
}

// ---- USART3 on PD8 (transmit) and PD9 (receive), to the debugger's virtual COM port ----

void board_console_init(uint32_t baud) {
    if (baud == 0) baud = 38400;
    uint32_t d = gpio(PORT_D);
    uint32_t m = crt::irq_save();
    for (int pin : {8, 9}) {
        reg(d + GPIO_MODER) = (reg(d + GPIO_MODER) & ~(3u << 2 * pin)) | 2u << 2 * pin;  // alternate
        reg(d + GPIO_OTYPER) &= ~(1u << pin);                                              // push-pull
        reg(d + GPIO_OSPEEDR) |= 3u << 2 * pin;                                            // very high
        reg(d + GPIO_PUPDR) = (reg(d + GPIO_PUPDR) & ~(3u << 2 * pin)) | 1u << 2 * pin;  // pull-up
        int s = 4 * (pin - 8);
        reg(d + GPIO_AFRH) = (reg(d + GPIO_AFRH) & ~(0xFu << s)) | 7u << s;              // AF7
    }
    reg(RCC_APB1LENR) |= APB1L_USART3EN;
    readback(RCC_APB1LENR);
    reg(USART_CR1) = 0;
    reg(USART_PRESC) = 0;
    reg(USART_BRR) = (USART3_CLOCK_HZ + baud / 2) / baud; // 16 times oversampling
    reg(USART_CR2) = 0;                                    // 1 stop bit
    reg(USART_CR3) = UCR3_OVRDIS; // an overrun keeps the newest byte instead of stopping reception
    reg(USART_ICR) = UICR_ERRORS;
    reg(USART_CR1) = UCR1_UE | UCR1_RE | UCR1_TE | UCR1_RXNEIE; // 8N1
    reg(NVIC_IPR + IRQ_USART3) = PRIO_USART3;
    reg(NVIC_ISER + 4 * (IRQ_USART3 / 32)) = 1u << (IRQ_USART3 % 32);
    crt::irq_restore(m);
}

bool board_console_rx_ready() {
    uint32_t isr = reg(USART_ISR);
    if (isr & UICR_ERRORS) reg(USART_ICR) = UICR_ERRORS; // framing or noise: the byte still counts
    return isr & UISR_RXNE;
}
uint8_t board_console_rx_read() { return (uint8_t)reg(USART_RDR); }
bool board_console_tx_ready() { return reg(USART_ISR) & UISR_TXE; }
void board_console_tx_write(uint8_t c) { reg(USART_TDR) = c; }

void board_console_tx_irq(bool enable) {
    uint32_t m = crt::irq_save(); // the interrupt handler changes CR1 too
    if (enable) reg(USART_CR1) |= UCR1_TXEIE;
    else reg(USART_CR1) &= ~UCR1_TXEIE;
    crt::irq_restore(m);
}

// The virtual COM port has no handshake lines: input cannot be held back. The receive ring
// keeps the newest bytes when it overflows.
void board_console_rx_hold(bool) {}

// ---- flash controller: 128 KB sectors, 256-bit flash words, 32-bit parallelism ----

namespace {
uint32_t BankRegs(int bank) { return FLASH + (bank == 2 ? FLASH_BANK2 : 0); }

void FlashWait(uint32_t b) {
    while (reg(b + FLASH_SR) & (FSR_QW | FSR_BSY | FSR_WBNE)) {}
}

// Error flags of the last operation, cleared for the next.
uint32_t FlashErrors(uint32_t b) {
    uint32_t e = reg(b + FLASH_SR) & FSR_ERRORS;
    reg(b + FLASH_CCR) = e | FSR_EOP;
    return e;
}
} // namespace

bool board_flash_erase(int bank, int first, int count) {
    if ((bank != 1 && bank != 2) || first < 0 || count < 1 || first + count > 8) return false;
    uint32_t b = BankRegs(bank);
    FlashUnlock(b - FLASH);
    if (reg(b + FLASH_CR) & FCR_LOCK) return false;
    bool ok = true;
    for (int s = first; s < first + count && ok; s++) {
        FlashWait(b);
        FlashErrors(b);
        reg(b + FLASH_CR) = FCR_PSIZE_X32 | FCR_SER | (uint32_t)s << FCR_SNB_SHIFT;
        reg(b + FLASH_CR) |= FCR_START;
        crt::dsb();
        FlashWait(b);
        ok = FlashErrors(b) == 0;
    }
    reg(b + FLASH_CR) &= ~(FCR_SER | 7u << FCR_SNB_SHIFT);
    uint32_t start = BOARD_FLASH_BASE + (uint32_t)(bank - 1) * BOARD_FLASH_BANK_SIZE +
                     (uint32_t)first * BOARD_FLASH_SECTOR_SIZE;
    crt::dcache_invalidate_range(start, (uint32_t)count * BOARD_FLASH_SECTOR_SIZE);
    return ok;
}

bool board_flash_program(uint32_t addr, const uint8_t *data) {
    if (addr % BOARD_FLASH_WORD || addr < BOARD_FLASH_BASE ||
        addr - BOARD_FLASH_BASE > BOARD_FLASH_SIZE - BOARD_FLASH_WORD)
        return false;
    volatile uint32_t *dst = reinterpret_cast<volatile uint32_t *>(addr);
    for (int i = 0; i < 8; i++)
        if (dst[i] != 0xFFFFFFFFu) return false; // a flash word is programmed once per erase
    int bank = addr - BOARD_FLASH_BASE < BOARD_FLASH_BANK_SIZE ? 1 : 2;
    uint32_t b = BankRegs(bank);
    FlashUnlock(b - FLASH);
    if (reg(b + FLASH_CR) & FCR_LOCK) return false;
    FlashWait(b);
    FlashErrors(b);
    reg(b + FLASH_CR) = FCR_PSIZE_X32 | FCR_PG;
    crt::isb();
    crt::dsb();
    for (int i = 0; i < 8; i++) {
        uint32_t w;
        std::memcpy(&w, data + 4 * i, 4); // the buffer need not be word-aligned
        dst[i] = w;
    }
    crt::isb();
    crt::dsb();
    FlashWait(b);
    bool ok = FlashErrors(b) == 0;
    reg(b + FLASH_CR) &= ~FCR_PG;
    crt::dcache_invalidate_range(addr, BOARD_FLASH_WORD);
    return ok;
}

// Both caches off, the data cache cleaned and invalidated, both invalidated and on again:
// afterwards every read of flash comes from the flash.
void board_cache_flush() {
    uint32_t m = crt::irq_save(); // no handler may run on a half-flushed cache
    reg(SCB_CCR) &= ~CCR_DC;
    crt::dsb();
    crt::dcache_clean_invalidate();
    reg(SCB_CCR) &= ~CCR_IC;
    crt::dsb();
    crt::isb();
    crt::caches_on();
    crt::irq_restore(m);
}
