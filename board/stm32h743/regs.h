// regs.h - the STM32H743's registers that the board drivers touch, from the reference manual:
// base addresses, offsets and bit positions as constexpr values, read and written through reg().
// Only what is used; a driver that needs more adds it here.
#pragma once
#include <cstdint>

namespace h7 {

inline volatile uint32_t &reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t *>(addr); }
// A read that only waits: a clock enable takes effect before the peripheral is touched.
inline void readback(uint32_t addr) {
    uint32_t v = reg(addr);
    (void)v;
}

// ---- Cortex-M7 core ----
constexpr uint32_t SCB_ICSR = 0xE000ED04;
constexpr uint32_t SCB_VTOR = 0xE000ED08;
constexpr uint32_t SCB_AIRCR = 0xE000ED0C;
constexpr uint32_t AIRCR_VECTKEY = 0x05FA0000, AIRCR_PRIGROUP = 0x700, AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_CCR = 0xE000ED14;
constexpr uint32_t CCR_DC = 1u << 16, CCR_IC = 1u << 17;
constexpr uint32_t SCB_SHPR3 = 0xE000ED20; // SysTick priority in bits 31:24
constexpr uint32_t SCB_CFSR = 0xE000ED28;
constexpr uint32_t SCB_CCSIDR = 0xE000ED80;
constexpr uint32_t SCB_CSSELR = 0xE000ED84;
constexpr uint32_t SCB_CPACR = 0xE000ED88;
constexpr uint32_t CPACR_CP10_CP11 = 0xFu << 20; // full access to the FPU
constexpr uint32_t SCB_ICIALLU = 0xE000EF50;
constexpr uint32_t SCB_DCIMVAC = 0xE000EF5C;
constexpr uint32_t SCB_DCISW = 0xE000EF60;
constexpr uint32_t SCB_DCCISW = 0xE000EF74;
constexpr uint32_t FPU_FPCCR = 0xE000EF34;

constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, SYST_CVR = 0xE000E018;
constexpr uint32_t SYST_ENABLE = 1u << 0, SYST_TICKINT = 1u << 1, SYST_CLKSOURCE = 1u << 2;

constexpr uint32_t NVIC_ISER = 0xE000E100; // + 4 * (irq / 32)
constexpr uint32_t NVIC_ICER = 0xE000E180;
constexpr uint32_t NVIC_IPR = 0xE000E400;  // one byte per interrupt

// Priorities (upper four bits implemented): the console above the tick, so that masking the
// tick with BASEPRI leaves the console running.
constexpr uint8_t PRIO_USART3 = 0x00;
constexpr uint8_t PRIO_SYSTICK = 0xF0;
constexpr uint8_t PRIO_TIM8 = 0x00; // the audio sample clock: pre-emption priority 0

// ---- interrupt numbers ----
constexpr int IRQ_USART3 = 39;
constexpr int IRQ_TIM8_UP = 44; // TIM8 update, shared with TIM13
constexpr int IRQ_COUNT = 150;

// ---- RCC ----
constexpr uint32_t RCC = 0x58024400;
constexpr uint32_t RCC_CR = RCC + 0x00;
constexpr uint32_t CR_HSION = 1u << 0, CR_HSIRDY = 1u << 2, CR_CSION = 1u << 7, CR_CSIRDY = 1u << 8;
constexpr uint32_t CR_HSI48ON = 1u << 12, CR_HSI48RDY = 1u << 13;
constexpr uint32_t CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17, CR_HSEBYP = 1u << 18;
constexpr uint32_t CR_PLL1ON = 1u << 24, CR_PLL1RDY = 1u << 25;
constexpr uint32_t RCC_CFGR = RCC + 0x10;          // SW 2:0, SWS 5:3
constexpr uint32_t CFGR_SW_PLL1 = 3;
constexpr uint32_t RCC_D1CFGR = RCC + 0x18;        // HPRE 3:0, D1PPRE 6:4, D1CPRE 11:8
constexpr uint32_t RCC_D2CFGR = RCC + 0x1C;        // D2PPRE1 6:4, D2PPRE2 10:8
constexpr uint32_t RCC_D3CFGR = RCC + 0x20;        // D3PPRE 6:4
constexpr uint32_t RCC_PLLCKSELR = RCC + 0x28;     // PLLSRC 1:0, DIVM1 9:4
constexpr uint32_t RCC_PLLCFGR = RCC + 0x2C;       // PLL1RGE 3:2, PLL1VCOSEL 1, DIVP1EN 16, DIVQ1EN 17, DIVR1EN 18
constexpr uint32_t RCC_PLL1DIVR = RCC + 0x30;      // DIVN1 8:0, DIVP1 15:9, DIVQ1 22:16, DIVR1 30:24 (each value - 1)
constexpr uint32_t RCC_D2CCIP2R = RCC + 0x54;      // USART234578SEL 2:0 (0: APB1 clock), RNGSEL 9:8 (0: HSI48)
constexpr uint32_t RCC_RSR = RCC + 0xD0;
constexpr uint32_t RSR_RMVF = 1u << 16, RSR_SFTRSTF = 1u << 24;
constexpr uint32_t RCC_AHB2ENR = RCC + 0xDC;
constexpr uint32_t AHB2ENR_RNGEN = 1u << 6;
constexpr uint32_t AHB2ENR_SRAMEN = 7u << 29; // the D2 SRAM1, SRAM2 and SRAM3 clocks
constexpr uint32_t RCC_AHB4ENR = RCC + 0xE0;       // GPIOA..GPIOK in bits 0..10
constexpr uint32_t AHB4ENR_BKPRAMEN = 1u << 28;
constexpr uint32_t RCC_APB1LENR = RCC + 0xE8;
constexpr uint32_t APB1L_TIM2EN = 1u << 0, APB1L_SPI2EN = 1u << 14, APB1L_SPI3EN = 1u << 15;
constexpr uint32_t APB1L_USART3EN = 1u << 18, APB1L_DAC12EN = 1u << 29;
constexpr uint32_t RCC_APB2ENR = RCC + 0xF0;
constexpr uint32_t APB2_SPI1EN = 1u << 12;
constexpr uint32_t RCC_APB4ENR = RCC + 0xF4;
constexpr uint32_t APB4_SYSCFGEN = 1u << 1;

// ---- PWR ----
constexpr uint32_t PWR = 0x58024800;
constexpr uint32_t PWR_CR1 = PWR + 0x00;
constexpr uint32_t CR1_DBP = 1u << 8;              // backup domain (and backup SRAM) writable
constexpr uint32_t PWR_CSR1 = PWR + 0x04;
constexpr uint32_t CSR1_ACTVOSRDY = 1u << 13;
constexpr uint32_t PWR_CR3 = PWR + 0x0C;
constexpr uint32_t CR3_BYPASS = 1u << 0, CR3_LDOEN = 1u << 1, CR3_SCUEN = 1u << 2;
constexpr uint32_t PWR_D3CR = PWR + 0x18;          // VOS 15:14 (3: scale 1), VOSRDY 13
constexpr uint32_t D3CR_VOS_SCALE1 = 3u << 14, D3CR_VOSRDY = 1u << 13;

// ---- SYSCFG ----
constexpr uint32_t SYSCFG = 0x58000400;
constexpr uint32_t SYSCFG_CCCSR = SYSCFG + 0x20;   // compensation cell: EN 0, READY 8
constexpr uint32_t CCCSR_EN = 1u << 0, CCCSR_READY = 1u << 8;

// ---- embedded flash: bank 1 registers at FLASH, bank 2's at FLASH + 0x100 ----
constexpr uint32_t FLASH = 0x52002000;
constexpr uint32_t FLASH_ACR = FLASH + 0x00;       // LATENCY 3:0, WRHIGHFREQ 5:4
constexpr uint32_t FLASH_KEYR = 0x04, FLASH_CR = 0x0C, FLASH_SR = 0x10, FLASH_CCR = 0x14;
constexpr uint32_t FLASH_BANK2 = 0x100;
constexpr uint32_t FLASH_KEY1 = 0x45670123, FLASH_KEY2 = 0xCDEF89AB;
constexpr uint32_t FCR_LOCK = 1u << 0, FCR_PG = 1u << 1, FCR_SER = 1u << 2;
constexpr uint32_t FCR_PSIZE_X32 = 2u << 4, FCR_FW = 1u << 6, FCR_START = 1u << 7;
constexpr int FCR_SNB_SHIFT = 8;                   // sector number, 3 bits
constexpr uint32_t FSR_BSY = 1u << 0, FSR_WBNE = 1u << 1, FSR_QW = 1u << 2;
// WRPERR, PGSERR, STRBERR, INCERR, OPERR, RDPERR, RDSERR, SNECCERR, DBECCERR (bits 17-19, 21-26);
// the same positions in FLASH_CCR clear them.
constexpr uint32_t FSR_ERRORS = 0x07EE0000;
constexpr uint32_t FSR_EOP = 1u << 16;

// ---- GPIO ports A..K, 0x400 apart ----
constexpr uint32_t GPIOA = 0x58020000;
constexpr uint32_t gpio(int port) { return GPIOA + 0x400u * (uint32_t)port; }
constexpr uint32_t GPIO_MODER = 0x00, GPIO_OTYPER = 0x04, GPIO_OSPEEDR = 0x08, GPIO_PUPDR = 0x0C;
constexpr uint32_t GPIO_IDR = 0x10, GPIO_ODR = 0x14, GPIO_BSRR = 0x18, GPIO_AFRL = 0x20, GPIO_AFRH = 0x24;
constexpr int PORT_D = 3;

// ---- USART3 (console; PD8 transmit, PD9 receive, alternate function 7) ----
constexpr uint32_t USART3 = 0x40004800;
constexpr uint32_t USART_CR1 = USART3 + 0x00, USART_CR2 = USART3 + 0x04, USART_CR3 = USART3 + 0x08;
constexpr uint32_t USART_BRR = USART3 + 0x0C, USART_ISR = USART3 + 0x1C, USART_ICR = USART3 + 0x20;
constexpr uint32_t USART_RDR = USART3 + 0x24, USART_TDR = USART3 + 0x28, USART_PRESC = USART3 + 0x2C;
constexpr uint32_t UCR1_UE = 1u << 0, UCR1_RE = 1u << 2, UCR1_TE = 1u << 3;
constexpr uint32_t UCR1_RXNEIE = 1u << 5, UCR1_TXEIE = 1u << 7;
constexpr uint32_t UCR3_OVRDIS = 1u << 12;
constexpr uint32_t UISR_ORE = 1u << 3, UISR_RXNE = 1u << 5, UISR_TC = 1u << 6, UISR_TXE = 1u << 7;
constexpr uint32_t UICR_ERRORS = 0xF; // PECF FECF NECF ORECF
constexpr uint32_t USART3_CLOCK_HZ = 100000000; // APB1

// ---- TIM2 (32 bits, on the 200 MHz APB1 timer clock) ----
constexpr uint32_t TIM2 = 0x40000000;
constexpr uint32_t TIM_CR1 = TIM2 + 0x00, TIM_EGR = TIM2 + 0x14, TIM_CNT = TIM2 + 0x24;
constexpr uint32_t TIM_PSC = TIM2 + 0x28, TIM_ARR = TIM2 + 0x2C, TIM_SR = TIM2 + 0x10;
constexpr uint32_t TCR1_CEN = 1u << 0, TCR1_ARPE = 1u << 7, TEGR_UG = 1u << 0;

// ---- RNG ----
constexpr uint32_t RNG = 0x48021800;
constexpr uint32_t RNG_CR = RNG + 0x00, RNG_SR = RNG + 0x04, RNG_DR = RNG + 0x08;
constexpr uint32_t RNGCR_RNGEN = 1u << 2;
constexpr uint32_t RNGSR_DRDY = 1u << 0, RNGSR_CECS = 1u << 1, RNGSR_SECS = 1u << 2;
constexpr uint32_t RNGSR_CEIS = 1u << 5, RNGSR_SEIS = 1u << 6;

// ---- DAC1 (channel 1 on PA4, channel 2 on PA5) ----
constexpr uint32_t DAC1 = 0x40007400;
constexpr uint32_t DAC_CR = DAC1 + 0x00, DAC_DHR12R1 = DAC1 + 0x08, DAC_DHR12R2 = DAC1 + 0x14;
constexpr uint32_t DACCR_EN1 = 1u << 0, DACCR_EN2 = 1u << 16;

// ---- clocks this board runs at ----
constexpr uint32_t CPU_HZ = 400000000;

} // namespace h7
