// syscalls.cpp - the C library's system calls on a bare Cortex-M7 (newlib): the allocator's
// memory between the static data and the stack, and no files. The firmware itself allocates
// nothing from it; the C library does (number formatting, the exception runtime's pool).
#include "board/stm32h743/crt.h"

#include <cerrno>
#include <cstddef>
#include <sys/stat.h>

extern "C" char __heap_start[], __heap_end[]; // from the linker script

extern "C" {

void *_sbrk(ptrdiff_t incr) {
    static char *brk = __heap_start;
    if (incr < 0 ? -incr > brk - __heap_start : incr > __heap_end - brk) {
        errno = ENOMEM;
        return (void *)-1;
    }
    char *prev = brk;
    brk += incr;
    return prev;
}

int _write(int, const char *, int n) { return n; } // nothing in the firmware writes to a file
int _read(int, char *, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
int _isatty(int) { return 1; }
int _fstat(int, struct stat *st) {
    st->st_mode = S_IFCHR;
    return 0;
}
int _getpid() { return 1; }
int _kill(int, int) {
    errno = EINVAL;
    return -1;
}
[[noreturn]] void _exit(int status) { board_halt(status); }

} // extern "C"
