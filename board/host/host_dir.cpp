// host_dir.cpp - reading a host folder's names (see host_dir.h).
#include "board/host/host_dir.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace board_host {

int ListNames(int dfd, std::vector<std::string> *out) {
    out->clear();
    // closedir and the error path close this duplicate, so dfd itself stays open for the caller.
    int d = dup(dfd);
    if (d < 0) return errno;
    DIR *dir = fdopendir(d);
    if (!dir) {
        int e = errno;
        close(d);
        return e;
    }
    // The duplicate shares dfd's file offset, so after an earlier listing this one would otherwise
    // start at the end.
    rewinddir(dir);
    errno = 0;
    while (dirent *de = readdir(dir)) {
        if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) out->push_back(de->d_name);
        // push_back may change errno; zero here lets a null from readdir mean the end of the
        // folder.
        errno = 0;
    }
    int e = errno;
    closedir(dir);
    return e;
}

} // namespace board_host
