// host_lib.h - the host's optional libraries (the panel's window and PNG writer, the processor
// emulator, the sound output) opened at their first use, not at start-up: loading them with the
// program made its start-up twenty times dearer, which short programs paid in full.
//
// Each user keeps a table of the functions it calls, declared from the library's own header
// (HOST_LIB_FN), and fills it once with HostLibLoad.
#pragma once

#define HOST_LIB_FN(name) decltype(&::name) name = nullptr;
#define HOST_LIB_LOOKUP(name) sim::HostLibSym(lib, #name, reinterpret_cast<void **>(&host_lib_table.name), &ok);

namespace sim {

// The library's handle (opened once, kept for the run), or nullptr with the reason on stderr.
void *HostLibOpen(const char *soname);
// Looks `name` up in `lib` into *fn; clears *ok (with the reason on stderr) if it is missing.
void HostLibSym(void *lib, const char *name, void **fn, bool *ok);

} // namespace sim

// Fills table `t` from library `soname` with the names in the list macro FNS, once; the result
// (true: every name found) is kept in a static, so later calls cost a test.
#define HOST_LIB_LOAD(t, soname, FNS)                                                              \
    [&]() -> bool {                                                                                \
        static int state = 0; /* 0 not tried, 1 loaded, -1 missing */                            \
        if (state == 0) {                                                                          \
            bool ok = false;                                                                       \
            if (void *lib = sim::HostLibOpen(soname)) {                                            \
                auto &host_lib_table = (t);                                                        \
                ok = true;                                                                         \
                FNS(HOST_LIB_LOOKUP)                                                               \
            }                                                                                      \
            state = ok ? 1 : -1;                                                                   \
        }                                                                                          \
        return state == 1;                                                                         \
    }()
