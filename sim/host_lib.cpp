// host_lib.cpp - opening the host's optional libraries at first use (see host_lib.h).
#include "sim/host_lib.h"

#include <cstdio>
#include <dlfcn.h>

namespace sim {

void *HostLibOpen(const char *soname) {
    void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::fprintf(stderr, "ostrel: cannot load %s: %s\n", soname, dlerror());
    return lib;
}

void HostLibSym(void *lib, const char *name, void **fn, bool *ok) {
    *fn = dlsym(lib, name);
    if (!*fn) {
        if (*ok) std::fprintf(stderr, "ostrel: %s\n", dlerror());
        *ok = false;
    }
}

} // namespace sim
