// semihost.h - the debugger's semihosting calls (BKPT 0xAB), which qemu answers on the host:
// files relative to its working directory, its standard error, the command line, exit.
#pragma once
#include <cstdint>

namespace sh {

enum Op : int {
    SYS_OPEN = 0x01, SYS_CLOSE = 0x02, SYS_WRITE = 0x05, SYS_READ = 0x06, SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C, SYS_TIME = 0x11, SYS_GET_CMDLINE = 0x15, SYS_EXIT_EXTENDED = 0x20,
};
// SYS_OPEN modes, as fopen's: "rb", "r+b", "w+b"; ":tt" with "a" is standard error.
constexpr int MODE_RB = 1, MODE_RPB = 3, MODE_WPB = 7, MODE_A = 8;
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;

inline int call(int op, const void *arg) {
    register int r0 __asm("r0") = op;
    register const void *r1 __asm("r1") = arg;
    __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

inline int open(const char *name, int mode) {
    uint32_t n = 0;
    while (name[n]) n++;
    const uint32_t a[3] = {(uint32_t)(uintptr_t)name, (uint32_t)mode, n};
    return call(SYS_OPEN, a);
}
// Both return the number of bytes NOT transferred.
inline int write(int fd, const void *buf, uint32_t n) {
    const uint32_t a[3] = {(uint32_t)fd, (uint32_t)(uintptr_t)buf, n};
    return call(SYS_WRITE, a);
}
inline int read(int fd, void *buf, uint32_t n) {
    const uint32_t a[3] = {(uint32_t)fd, (uint32_t)(uintptr_t)buf, n};
    return call(SYS_READ, a);
}
inline int seek(int fd, uint32_t pos) {
    const uint32_t a[2] = {(uint32_t)fd, pos};
    return call(SYS_SEEK, a);
}
inline int flen(int fd) {
    const uint32_t a[1] = {(uint32_t)fd};
    return call(SYS_FLEN, a);
}
[[noreturn]] inline void exit(int status) {
    const uint32_t a[2] = {ADP_Stopped_ApplicationExit, (uint32_t)status};
    for (;;) call(SYS_EXIT_EXTENDED, a);
}

} // namespace sh
