// main.cpp - the host program: the simulated Nucleo-144 with the firmware in it.
//
// Maps the chip's memory, attaches the console (this terminal, pipes, or a pseudo-terminal),
// wires the firmware's interrupt handlers and runs OstrelMain. A system reset unwinds to here
// (board_host::SystemReset); the firmware's globals are put back as the chip's start-up code
// leaves them and OstrelMain runs again, with flash, backup SRAM and the host I/O kept.
#include "board/board.h"
#include "board/host/host.h"
#include "sim/board_config.h"
#include "sim/clock.h"
#include "sim/com_ports.h"
#include "sim/dac_wav.h"
#include "sim/flash.h"
#include "sim/gpio.h"
#include "sim/host_audio.h"
#include "sim/vcd.h"
#include "sim/memory.h"
#include "sim/nucleo.h"
#include "sim/nvic.h"
#include "sim/part.h"
#include "sim/rng.h"
#include "sim/tft.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// The firmware library's writable data, gathered by board/host/firmware.ld.
extern "C" char __ostrel_fw_data_start[], __ostrel_fw_data_end[];
// The end symbols lie one past the last byte, so end minus start is the size to copy.
extern "C" char __ostrel_fw_bss_start[], __ostrel_fw_bss_end[];

namespace {

// A printf format: its one %s takes the default board directory, so a literal percent sign added
// to the text must be doubled.
const char kUsage[] =
    "usage: ostrel [--board DIR] [--fast] [--pty] [--seed N] [--vcd FILE] [--lcd FILE]\n"
    "              [--lcd-png FILE] [--no-window] [--dac-wav PREFIX] [--com N=pty|N=PATH]\n"
    "Runs the Ostrel BASIC firmware on a simulated Nucleo-144 board, with its serial console\n"
    "on this terminal (or on standard input and output when they are not a terminal).\n"
    "\n"
    "  --board DIR  board directory: flash image and SD card folder\n"
    "               (default: %s)\n"
    "  --fast       do not pace the board to the wall clock: idle time jumps to the next\n"
    "               event (for tests and scripts)\n"
    "  --pty        put the console on a new pseudo-terminal and print its path\n"
    "  --seed N     seed the random-number generator, for repeatable runs\n"
    "  --vcd FILE   write a waveform trace of the pins and the DAC (Value Change Dump)\n"
    "  --com N=pty  put serial port COMN (1 to 3) on a new pseudo-terminal and print its path\n"
    "  --com N=PATH attach COMN to an existing terminal device (a USB serial adapter, a pty)\n"
    "               (a port not given here talks to nothing, or to the other port of a\n"
    "               null_modem in board.json)\n"
    "  --lcd FILE   write the character LCD's text to FILE when the board stops\n"
    "  --lcd-png FILE  write the TFT panel's picture to FILE (PNG) at exit\n"
    "  --no-window  no window for the TFT panel (it opens in real-time mode on a desktop)\n"
    "  --dac-wav PREFIX  record the two DAC channels at the audio sample clock, one WAV\n"
    "               file per run of the clock: PREFIX-1.wav, PREFIX-2.wav, ...\n"
    "  --help       show this text\n"
    "\n"
    "With piped input the program ends by itself once the input has ended and the firmware\n"
    "waits for more.\n"
    "\n"
    "On a terminal every key goes to the board, Ctrl-C and Ctrl-D included, except the escape\n"
    "key Ctrl-]: Ctrl-] then q quits (status 0, the terminal restored), Ctrl-] Ctrl-] sends\n"
    "Ctrl-] itself, Ctrl-] then another key sends both. On --pty nothing is taken out.\n";

const char kEscapeHelp[] = "ostrel: Ctrl-] then q quits; Ctrl-] Ctrl-] sends Ctrl-]\n";

// An empty string means the option was not given; Parse refuses empty values, so the two cannot be
// confused. A seed of 0 is valid, which is why seeded is a flag of its own.
struct Options {
    std::string board;
    std::string vcd, lcd, lcd_png;
    std::string dac_wav;
    bool fast = false, pty = false, seeded = false, no_window = false;
    unsigned long long seed = 0;
    std::string com[3]; // "pty" or a device path, per COM port
};

// fmt must hold exactly one %s for arg and come from the code: user text belongs in arg, where a
// percent sign is not read as a conversion.
[[noreturn]] void Usage(const char *fmt, const char *arg) {
    std::fprintf(stderr, "ostrel: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nTry 'ostrel --help'.\n");
    std::exit(2);
}

// Tries XDG_DATA_HOME, then HOME, then the password entry, then /tmp. A relative XDG_DATA_HOME is
// ignored. With XDG_DATA_HOME=/data the result is /data/ostrel/board.
std::string DefaultBoardDir() {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/ostrel/board";
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        struct passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.local/share/ostrel/board";
}

// Takes both --name=value and --name value. When an option is repeated the last one wins,
// separately for each COM port. Bad input ends the program in Usage, so a returned Options has
// passed the checks here.
Options Parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], val;
        bool has_val = false;
        // Splits at the first '=' only: --com=2=/dev/ttyS0 becomes the name --com and the value
        // 2=/dev/ttyS0.
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            val = a.substr(eq + 1);
            a.resize(eq);
            has_val = true;
        }
        // Without an inline value this moves i on to the next argument, so a branch must call it
        // just once.
        auto value = [&]() -> std::string {
            if (has_val) return val;
            if (i + 1 >= argc) Usage("option '%s' needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::printf(kUsage, DefaultBoardDir().c_str());
            std::exit(0);
        } else if (a == "--board") {
            o.board = value();
            if (o.board.empty()) Usage("option '%s' needs a directory", "--board");
        } else if (a == "--dac-wav") {
            o.dac_wav = value();
            if (o.dac_wav.empty()) Usage("option '%s' needs a file name prefix", "--dac-wav");
        } else if (a == "--fast" && !has_val) {
            o.fast = true;
        } else if (a == "--vcd") {
            o.vcd = value();
            if (o.vcd.empty()) Usage("option '%s' needs a file name", "--vcd");
        } else if (a == "--pty" && !has_val) {
            o.pty = true;
        } else if (a == "--com") {
            std::string v = value();
            size_t eq = v.find('=');
            // N must be a single character before the '='. Without an '=', eq is npos and n is 0,
            // so the test below stops at n < 1 before eq + 1 could wrap round to 0.
            int n = eq == 1 ? v[0] - '0' : 0;
            if (n < 1 || n > 3 || eq + 1 >= v.size())
                Usage("--com needs N=pty or N=PATH with N from 1 to 3, not '%s'", v.c_str());
            o.com[n - 1] = v.substr(eq + 1);
        } else if (a == "--lcd") {
            o.lcd = value();
            if (o.lcd.empty()) Usage("option '%s' needs a file", "--lcd");
        } else if (a == "--lcd-png") {
            o.lcd_png = value();
            if (o.lcd_png.empty()) Usage("option '%s' needs a file", "--lcd-png");
        } else if (a == "--no-window" && !has_val) {
            o.no_window = true;
        } else if (a == "--seed") {
            std::string v = value();
            char *end = nullptr;
            errno = 0;
            // Base 0 reads the prefixes too: 0x10 is 16 and 010 is 8.
            o.seed = std::strtoull(v.c_str(), &end, 0);
            // errno, cleared above, reports a number too big for 64 bits, and *end catches
            // trailing text such as 12x. strtoull would turn -1 into the largest value, hence the
            // test for a leading minus.
            if (v.empty() || *end || errno || v[0] == '-')
                Usage("--seed needs a number, not '%s'", v.c_str());
            o.seeded = true;
        } else {
            // A switch given a value, such as --fast=1, ends here too, because its branch requires
            // !has_val. argv[i] shows it whole, where a has lost the part from the '=' on.
            Usage("unknown option '%s'", argv[i]);
        }
    }
    return o;
}

// Makes each parent in turn: for /a/b it tries /a, then /a/b. Starting at 1 skips a leading slash,
// which would give an empty name.
bool MakeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            std::string p = path.substr(0, i);
            if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    struct stat st;
    // EEXIST is also what mkdir reports when a plain file has the name, so only this check proves
    // that the path is a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- the firmware's globals across a system reset ----
// Snapshot after the static constructors, before OstrelMain first runs: the state the chip's
// start-up code (copy .data, clear .bss, run the constructors) leaves at every reset. The copy
// is a plain byte loop, unseen by AddressSanitizer: the sections hold its redzones too.
char *fw_data_copy, *fw_bss_copy;

// The volatile accesses keep the compiler from turning the loop into a memcpy call, which
// AddressSanitizer would intercept and check.
__attribute__((no_sanitize("address", "undefined"))) void
CopyRaw(volatile char *to, const volatile char *from, size_t n) {
    while (n--) *to++ = *from++;
}

void SnapshotFirmware() {
    size_t nd = __ostrel_fw_data_end - __ostrel_fw_data_start;
    size_t nb = __ostrel_fw_bss_end - __ostrel_fw_bss_start;
    // The extra byte keeps the size above zero: malloc(0) may return null, and an empty section
    // would then look like a failed allocation.
    fw_data_copy = static_cast<char *>(std::malloc(nd + 1));
    fw_bss_copy = static_cast<char *>(std::malloc(nb + 1));
    if (!fw_data_copy || !fw_bss_copy) std::abort();
    CopyRaw(fw_data_copy, __ostrel_fw_data_start, nd);
    CopyRaw(fw_bss_copy, __ostrel_fw_bss_start, nb);
}

// Constructors do not run again, as their results are in the snapshot. For the same reason .bss is
// copied back and not just cleared: constructors may have written to it.
void RestoreFirmware() {
    CopyRaw(__ostrel_fw_data_start, fw_data_copy, __ostrel_fw_data_end - __ostrel_fw_data_start);
    CopyRaw(__ostrel_fw_bss_start, fw_bss_copy, __ostrel_fw_bss_end - __ostrel_fw_bss_start);
}

// ---- leaving: the terminal is restored on every way out ----
std::string lcd_file;

// Runs on std::exit and on a return from main once registered, but not when a signal kills the
// process; OnTerminate does its own share of this work for that case.
void AtExit() {
    sim::DacWavClose();
    sim::FlashReportCounts();
    sim::FlashWriteStats();
    if (!lcd_file.empty()) {
        if (FILE *f = std::fopen(lcd_file.c_str(), "w")) {
            std::fputs(sim::LcdText().c_str(), f);
            std::fclose(f);
        }
    }
    sim::TerminalRestore();
}

// Exit functions do not run when a signal ends the process, so the trace, the statistics and the
// recording are finished here. SIG_DFL must be set before raise, or the signal would come back to
// this handler.
void OnTerminate(int sig) {
    sim::TerminalRestore();
    sim::VcdClose();
    sim::FlashWriteStats();
    sim::DacWavClose();
    std::signal(sig, SIG_DFL);
    raise(sig); // delivered on return, so the parent sees the signal
}

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Indexed by signal number; InstallSignalHandlers fills the entries for kFatal, and OnFatal puts
// them back.
struct sigaction previous[NSIG];

void OnFatal(int sig, siginfo_t *info, void *) {
    sim::TerminalRestore();
    sigaction(sig, &previous[sig], nullptr); // then the old disposition (a sanitizer's) acts
    // After a real fault, returning runs the same instruction again and the old disposition gets
    // the signal. One sent by kill or abort would not come again, so it is raised here; si_code is
    // positive only for signals the kernel generates.
    if (sig == SIGABRT || info->si_code <= 0) raise(sig); // sent, not a fault that recurs
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer can end the process after a report without running the exit functions, so the
// terminal needs this extra hook.
void OnSanitizerDeath() { sim::TerminalRestore(); }
#endif

void InstallSignalHandlers() {
    std::signal(SIGPIPE, SIG_IGN); // a closed output is dropped by the console line
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) std::signal(sig, OnTerminate);
    struct sigaction sa = {};
    sa.sa_sigaction = OnFatal;
    // SA_SIGINFO supplies the info that OnFatal reads. SA_ONSTACK uses the alternate stack where
    // one is set up, so that a stack overflow can still be handled.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatal) sigaction(sig, &sa, &previous[sig]);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
}

uint64_t EntropySeed() {
    uint64_t s = 0;
    // A short read counts as failure too; the time mixed with the process id then still differs
    // between most runs.
    if (getrandom(&s, sizeof s, 0) != (ssize_t)sizeof s) s = (uint64_t)time(nullptr) ^ getpid();
    return s;
}

} // namespace

// Returns 2 for a bad option or setting and 1 when the host refuses something, such as a directory
// or a terminal.
int main(int argc, char **argv) {
    Options o = Parse(argc, argv);
    std::string dir = o.board.empty() ? DefaultBoardDir() : o.board;
    if (!MakeDirs(dir)) {
        std::fprintf(stderr, "ostrel: cannot create board directory %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::string err;
    if (!sim::LoadBoardConfig(dir, &err)) {
        std::fprintf(stderr, "ostrel: %s\n", err.c_str());
        return 2;
    }
    if (!sim::GpioAttach(o.vcd, &err)) {
        std::fprintf(stderr, "ostrel: %s\n", err.c_str());
        return 1;
    }
    if (!sim::MapMemory(dir, &err)) {
        std::fprintf(stderr, "ostrel: %s\n", err.c_str());
        return 1;
    }
    // A variable that is set but empty counts as not set, here and for the next one.
    if (const char *stats = std::getenv("OSTREL_FLASH_STATS"); stats && *stats)
        sim::FlashStatsTo(stats);
    if (const char *cut = std::getenv("OSTREL_FLASH_CUT"); cut && *cut && !sim::FlashCutAt(cut)) {
        std::fprintf(stderr, "ostrel: OSTREL_FLASH_CUT must be program:N or erase:N, not '%s'\n", cut);
        return 2;
    }
    // This and the atexit call come before the console is opened, so a later error return or
    // signal still restores the terminal.
    InstallSignalHandlers();
    lcd_file = o.lcd;
    std::atexit(AtExit);
    sim::TftCreate();
    sim::TftPngAtExit(o.lcd_png);
    if (!o.fast && !o.no_window) sim::TftOpenWindow();

    sim::SetPacing(o.fast ? sim::Pacing::Fast : sim::Pacing::RealTime);
    sim::RngSeed(o.seeded ? o.seed : EntropySeed());
    if (!o.dac_wav.empty()) sim::DacWavCapture(o.dac_wav);
    sim::HostAudioStart();
    sim::HostSerial &console = sim::ConsoleLine();
    if (o.pty) {
        std::string path;
        if (!console.OpenPty(&path, &err)) {
            std::fprintf(stderr, "ostrel: %s\n", err.c_str());
            return 1;
        }
        std::fprintf(stderr, "ostrel: console on %s\n", path.c_str());
    } else {
        if (isatty(STDIN_FILENO)) { // a way out that raw mode would otherwise not leave
            console.UseEscapeKey();
            std::fputs(kEscapeHelp, stderr);
        }
        if (!console.OpenFds(STDIN_FILENO, STDOUT_FILENO, &err)) {
            std::fprintf(stderr, "ostrel: %s\n", err.c_str());
            return 1;
        }
    }

    for (int n = 1; n <= 3; n++) {
        const std::string &c = o.com[n - 1];
        if (c.empty()) continue;
        std::string path;
        // The word pty is taken as the keyword, so a device of that name in the current directory
        // has to be given as ./pty.
        bool ok = c == "pty" ? sim::ComAttachPty(n, &path, &err) : sim::ComAttachPath(n, c, &err);
        if (!ok) {
            std::fprintf(stderr, "ostrel: COM%d: %s\n", n, err.c_str());
            return 1;
        }
        if (c == "pty") std::fprintf(stderr, "ostrel: COM%d on %s\n", n, path.c_str());
    }
    if (!sim::ComWire(&err)) {
        std::fprintf(stderr, "ostrel: %s\n", err.c_str());
        return 2;
    }

    sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler);
    sim::NvicSetHandler(sim::IRQ_COM1, USART1_IRQHandler);
    sim::NvicSetHandler(sim::IRQ_COM2, USART2_IRQHandler);
    // COM3 is served by USART6, not USART3: the numbers differ, and USART3 has its own line below.
    sim::NvicSetHandler(sim::IRQ_COM3, USART6_IRQHandler);
    sim::NvicSetHandler(sim::IRQ_USART3, USART3_IRQHandler);
    sim::NucleoStart();
    sim::StartPinParts();
    // Taken once, outside the loop: a snapshot made after OstrelMain has run would carry its
    // changes into every later start.
    SnapshotFirmware();
    for (;;) {
        try {
            OstrelMain();
            std::fprintf(stderr, "ostrel: the firmware returned from OstrelMain\n");
            sim::PowerOff(1);
        } catch (const board_host::SystemReset &) {
            // The stack is already unwound here, so destructors in the firmware's frames have run
            // against the old globals before RestoreFirmware overwrites them. The loop then calls
            // OstrelMain again.
            sim::NucleoReset();
            RestoreFirmware();
        }
    }
}
