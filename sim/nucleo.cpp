// nucleo.cpp - the Nucleo-144 board with its STM32H743: instantiates the parts and wires them.
// USART3 (PD8/PD9) goes to the ST-LINK's virtual COM port, here the host's console line; its
// request line is IRQ_USART3. SysTick and TIM2 run off the virtual clock. The host console is
// also how a run ends: once the host input has ended, the board has taken every byte of it,
// its output is out and the firmware waits for more input, there is nothing left to happen.
#include "sim/nucleo.h"

#include "sim/clock.h"
#include "sim/com_ports.h"
#include "sim/dac.h"
#include "sim/gpio.h"
#include "sim/spi.h"
#include "sim/memory.h"
#include "sim/nvic.h"
#include "sim/pwm.h"
#include "sim/systick.h"
#include "sim/tim2.h"
#include "sim/tim8.h"

#include <cstdlib>

namespace sim {
namespace {
// Never destroyed: its reader thread may still be blocked on it while the process exits.
HostSerial &console = *new HostSerial;
Usart usart3;
bool started;

void PollParts() { usart3.Poll(); }
Time QuietParts() { return usart3.QuietUntil(); }
void FlushHost() { console.Flush(); }
} // namespace

HostSerial &ConsoleLine() { return console; }
Usart &Usart3() { return usart3; }

void NucleoStart() {
    if (started) return;
    started = true;
    usart3.Attach("USART3", IRQ_USART3, &console);
    ComStart();
    SysTickStart();
    Tim2Reset();
    AddPollHook(PollParts, QuietParts);
    AddIdleHook(FlushHost);
}

// Powered from the start, so a unit test that drives the board without main finds it wired.
static const bool powered = (NucleoStart(), true);

void NucleoReset() {
    usart3.Reset();
    ComReset();
    NvicReset();
    SysTickStart();
    Tim2Reset();
    PwmReset();
    GpioReset();
    SpiReset();
    Tim8Reset();
    DacReset();
    if (MemoryMapped()) ClearVolatileRam();
}

void ConsoleWait() {
    for (;;) {
        bool ended = console.InputEnded();
        if (ended && !console.Available() && usart3.RxIdle() && usart3.TxIdle()) PowerOff(0);
        // Fast mode: with nothing on the way in or out, wait for the host instead of running
        // the clock on, so a slow producer does not change what the board sees.
        if (GetPacing() == Pacing::Fast && !ended && !console.Available() && usart3.RxIdle() &&
            usart3.TxIdle()) {
            console.Flush();
            if (console.WaitForInput() || console.InputEnded()) continue;
            // (no host line attached: nothing to wait for, run the clock on)
        }
        WaitForInterrupt();
        return;
    }
}

void PowerOff(int status) {
    console.Flush();
    std::exit(status); // the exit handlers write the flash statistics and restore the terminal
}

} // namespace sim
