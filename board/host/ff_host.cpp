// ff_host.cpp - the FAT file system interface over the board directory's sd/ folder.
//
// The folder is the card. FAT's rules hold on it: names match without regard to case and keep
// their stored case; characters FAT forbids are refused before the host is asked anything (so
// no name can glob or reach a device); "/" and "\" both separate and ".." stops at the root.
// Every path is walked from the card's root one segment at a time with openat and O_NOFOLLOW,
// and only plain files and folders are seen: symbolic links, devices, pipes and sockets placed
// in the folder do not exist for the card, so nothing outside sd/ can be named. Folder entries
// come in byte order of their names, so listings are the same on every host; names starting
// with "." are hidden.
#include "board/ff.h"

#include "board/host/host_dir.h"
#include "sim/sd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Segs = std::vector<std::string>;

struct Handle {
    int fd = -1; // -1: free
    dev_t dev = 0;
    ino_t ino = 0;
    bool write = false;
};
constexpr int kMaxOpen = 16; // the lock table: open files at once
Handle g_open[kMaxOpen];

FATFS *g_fs = nullptr;
WORD g_mounts = 0;       // mount counter: the id of objects opened on the current mount
int g_initialised = -1;  // the card insertion set up by board_sd_init (-1: none)
bool g_wp = false;       // write-protected, as found at mount
uint64_t g_used = 0;     // bytes in files, counted at mount when the card has a capacity
Segs g_cwd;              // the current folder: stored names from the root

// ---- names ----

inline int Lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Lower((unsigned char)a[i]) != Lower((unsigned char)b[i])) return false;
    return true;
}

bool BadChar(unsigned char c) { return c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", c); }

bool Representable(const char *name) {
    size_t n = std::strlen(name);
    if (n == 0 || n > FF_MAX_LFN) return false;
    for (const char *p = name; *p; p++)
        if (BadChar((unsigned char)*p) || *p == '\\') return false;
    return true;
}

// The path as segments from the root, "." and ".." applied. FAT drops trailing dots and spaces of
// a name, so "a.txt." is "a.txt". Nothing of the host is touched here.
FRESULT Parse(const TCHAR *path, Segs *out) {
    if (!path) return FR_INVALID_NAME;
    const char *p = path;
    if (p[0] && p[1] == ':') {
        if (p[0] != '0') return FR_INVALID_DRIVE;
        p += 2;
    }
    size_t total = 0;
    for (const char *q = p; *q; q++, total++)
        if (BadChar((unsigned char)*q)) return FR_INVALID_NAME;
    if (total > FF_MAX_PATH) return FR_INVALID_NAME;
    Segs segs;
    if (*p != '/' && *p != '\\') segs = g_cwd;
    std::string cur;
    for (const char *q = p;; q++) {
        if (*q == '/' || *q == '\\' || *q == 0) {
            if (cur == "..") {
                if (!segs.empty()) segs.pop_back();
            } else if (!cur.empty() && cur != ".") {
                while (!cur.empty() && (cur.back() == '.' || cur.back() == ' ')) cur.pop_back();
                if (cur.empty() || cur.size() > FF_MAX_LFN) return FR_INVALID_NAME;
                segs.push_back(cur);
            }
            cur.clear();
            if (*q == 0) break;
        } else {
            cur += *q;
        }
    }
    *out = std::move(segs);
    return FR_OK;
}

// ---- the card ----

FRESULT MapErrno(int e, bool last) {
    switch (e) {
    case ENOENT: return last ? FR_NO_FILE : FR_NO_PATH;
    case ENOTDIR: return FR_NO_PATH;
    case EEXIST: return FR_EXIST;
    case ENOTEMPTY:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:   // a link put in place of an entry: never followed
    case ENOSPC:  // no room for another entry
    case EDQUOT:
    case EINVAL:  // a folder moved into itself
    case EBUSY: return FR_DENIED;
    case EROFS: return FR_WRITE_PROTECTED;
    case ENAMETOOLONG: return FR_INVALID_NAME;
    case EMFILE:
    case ENFILE: return FR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return FR_NOT_ENOUGH_CORE;
    default: return FR_DISK_ERR; // EIO and whatever else the host reports
    }
}

bool CardIn() {
    return sim::SdMediaNow() == sim::SdMedia::Folder && sim::SdInsertions() == g_initialised;
}

// The volume is usable: mounted, and the card it was mounted on is still in.
FRESULT Volume() {
    if (!g_fs || !g_fs->fs_type) return FR_NOT_ENABLED;
    if (!CardIn()) return FR_NOT_READY;
    return FR_OK;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            if (fd >= 0) close(fd);
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct Entry {
    std::string name;
    bool dir = false;
    uint64_t size = 0;
    time_t mtime = 0;
};

// The plain files and folders of a folder, in byte order of their names.
FRESULT List(int dfd, std::vector<Entry> *out) {
    std::vector<std::string> names;
    if (int e = board_host::ListNames(dfd, &names)) return MapErrno(e, false);
    out->clear();
    for (const std::string &n : names) {
        if (!Representable(n.c_str())) continue;
        struct stat st;
        if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        out->push_back({n, S_ISDIR(st.st_mode), S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0, st.st_mtime});
    }
    std::sort(out->begin(), out->end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return FR_OK;
}

// The entry of a folder that a name means: its exact spelling, else the first in byte order
// that matches without regard to case.
FRESULT Lookup(int dfd, const std::string &name, Entry *found, bool *exists) {
    std::vector<Entry> all;
    if (FRESULT r = List(dfd, &all)) return r;
    *exists = false;
    for (const Entry &e : all)
        if (e.name == name) {
            *found = e;
            *exists = true;
            return FR_OK;
        }
    for (const Entry &e : all)
        if (SameName(e.name, name)) {
            *found = e;
            *exists = true;
            return FR_OK;
        }
    return FR_OK;
}

FRESULT OpenRoot(Fd *out) {
    int fd = open(sim::SdFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? FR_NO_FILESYSTEM : FR_NOT_READY;
    *out = Fd(fd);
    return FR_OK;
}

// Opens the folder made of the first n segments; *stored gets the names as stored.
FRESULT WalkDir(const Segs &segs, size_t n, Fd *out, Segs *stored = nullptr) {
    Fd cur;
    if (FRESULT r = OpenRoot(&cur)) return r;
    if (stored) stored->clear();
    for (size_t i = 0; i < n; i++) {
        Entry e;
        bool exists;
        if (FRESULT r = Lookup(cur.fd, segs[i], &e, &exists)) return r;
        if (!exists || !e.dir) return FR_NO_PATH;
        int fd = openat(cur.fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? FR_NO_PATH : MapErrno(errno, false);
        cur = Fd(fd);
        if (stored) stored->push_back(e.name);
    }
    *out = std::move(cur);
    return FR_OK;
}

// The folder holding the last segment, and that segment's entry.
struct Leaf {
    Fd dir;
    std::string name; // as given
    Entry entry;      // as stored, when it exists
    bool exists = false;
};

FRESULT FindLeaf(const Segs &segs, Leaf *leaf) {
    if (segs.empty()) return FR_INVALID_NAME; // the root has no entry of its own
    if (FRESULT r = WalkDir(segs, segs.size() - 1, &leaf->dir)) return r;
    leaf->name = segs.back();
    return Lookup(leaf->dir.fd, leaf->name, &leaf->entry, &leaf->exists);
}

int FindOpen(dev_t dev, ino_t ino) {
    for (int i = 0; i < kMaxOpen; i++)
        if (g_open[i].fd >= 0 && g_open[i].dev == dev && g_open[i].ino == ino) return i;
    return -1;
}

bool IsOpen(int dfd, const std::string &name) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return FindOpen(st.st_dev, st.st_ino) >= 0;
}

void CloseAll() {
    for (Handle &h : g_open)
        if (h.fd >= 0) {
            close(h.fd);
            h = Handle();
        }
}

uint64_t UsedBytes(int dfd, int depth) {
    std::vector<Entry> all;
    if (depth > 64 || List(dfd, &all) != FR_OK) return 0;
    uint64_t n = 0;
    for (const Entry &e : all) {
        if (!e.dir) {
            n += e.size;
            continue;
        }
        int fd = openat(dfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        n += UsedBytes(fd, depth + 1);
        close(fd);
    }
    return n;
}

// Bytes a file may still grow by.
uint64_t Room() {
    uint64_t cap = sim::SdCapacity();
    if (cap == UINT64_MAX) return UINT64_MAX;
    return g_used >= cap ? 0 : cap - g_used;
}

Handle *Valid(FIL *fp, FRESULT *res) {
    *res = FR_INVALID_OBJECT;
    if (!fp || !fp->obj.fs || fp->obj.fs != g_fs || !g_fs->fs_type || fp->obj.id != g_fs->id) return nullptr;
    if (fp->obj.handle < 1 || fp->obj.handle > kMaxOpen) return nullptr;
    Handle *h = &g_open[fp->obj.handle - 1];
    if (h->fd < 0) return nullptr;
    *res = CardIn() ? FR_OK : FR_NOT_READY;
    return *res == FR_OK ? h : nullptr;
}

void Fill(FILINFO *fno, const Entry &e) {
    std::memset(fno, 0, sizeof *fno);
    fno->fsize = e.size;
    fno->fattrib = (BYTE)((e.dir ? AM_DIR : AM_ARC) | (e.name[0] == '.' ? AM_HID : 0));
    struct tm t;
    if (gmtime_r(&e.mtime, &t) && t.tm_year >= 80) {
        fno->fdate = (WORD)(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
        fno->ftime = (WORD)((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    }
    std::snprintf(fno->fname, sizeof fno->fname, "%s", e.name.c_str());
}

std::string Join(const Segs &s) {
    std::string out;
    for (const std::string &x : s) out += "/" + x;
    return out;
}

Segs Split(const char *path) {
    Segs s;
    std::string cur;
    for (const char *p = path;; p++) {
        if (*p == '/' || *p == 0) {
            if (!cur.empty()) s.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return s;
}

} // namespace

// ---- the card's driver ----

bool board_sd_init() {
    g_initialised = sim::SdInsertions();
    return true; // the interface comes up with or without a card; mounting finds out
}

bool board_sd_ready() { return CardIn(); }

BYTE disk_status(BYTE pdrv) {
    if (pdrv != 0) return STA_NOINIT;
    BYTE s = 0;
    if (sim::SdMediaNow() == sim::SdMedia::None) s |= STA_NODISK | STA_NOINIT;
    if (sim::SdInsertions() != g_initialised) s |= STA_NOINIT;
    if (g_wp) s |= STA_PROTECT;
    return s;
}

// ---- the volume ----

FRESULT f_mount(FATFS *fs, const TCHAR *path, BYTE opt) {
    if (path && path[0] && !(path[0] == '0' && path[1] == ':')) return FR_INVALID_DRIVE;
    CloseAll(); // objects of the old mount are gone with it
    g_cwd.clear();
    if (g_fs) g_fs->fs_type = 0;
    g_fs = fs;
    if (!fs) return FR_OK;
    std::memset(fs, 0, sizeof *fs);
    fs->id = ++g_mounts;
    if (!opt) return FR_OK; // mounted on first use; this layer checks the card at every call
    switch (sim::SdMediaNow()) {
    case sim::SdMedia::None: return FR_NOT_READY;
    case sim::SdMedia::Unformatted: return FR_NO_FILESYSTEM;
    case sim::SdMedia::Folder: break;
    }
    if (sim::SdInsertions() != g_initialised) return FR_NOT_READY;
    Fd root;
    if (FRESULT r = OpenRoot(&root)) return r;
    g_wp = sim::SdWriteProtected();
    g_used = sim::SdCapacity() == UINT64_MAX ? 0 : UsedBytes(root.fd, 0);
    fs->fs_type = 3;
    return FR_OK;
}

// ---- files ----

FRESULT f_open(FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    std::memset(fp, 0, sizeof *fp);
    if (FRESULT r = Volume()) return r;
    Segs segs;
    if (FRESULT r = Parse(path, &segs)) return r;
    bool write = mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS);
    if (write && g_wp) return FR_WRITE_PROTECTED;
    Leaf leaf;
    if (FRESULT r = FindLeaf(segs, &leaf)) return r;
    bool create = mode & (FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS);
    int slot = -1;
    for (int i = 0; i < kMaxOpen && slot < 0; i++)
        if (g_open[i].fd < 0) slot = i;
    int fd;
    if (leaf.exists) {
        if (leaf.entry.dir) return create ? FR_DENIED : FR_NO_FILE;
        if (mode & FA_CREATE_NEW) return FR_EXIST;
        struct stat st;
        if (fstatat(leaf.dir.fd, leaf.entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return MapErrno(errno, true);
        int other = FindOpen(st.st_dev, st.st_ino);
        if (other >= 0 && (g_open[other].write || (mode & FA_WRITE))) return FR_LOCKED;
        if (slot < 0) return FR_TOO_MANY_OPEN_FILES;
        fd = openat(leaf.dir.fd, leaf.entry.name.c_str(),
                    ((mode & FA_WRITE) ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return MapErrno(errno, true);
        if ((mode & FA_CREATE_ALWAYS) && st.st_size > 0) {
            if (ftruncate(fd, 0) != 0) {
                int e = errno;
                close(fd);
                return MapErrno(e, true);
            }
            g_used -= std::min<uint64_t>(g_used, (uint64_t)st.st_size);
        }
    } else {
        if (!create) return FR_NO_FILE;
        if (slot < 0) return FR_TOO_MANY_OPEN_FILES;
        fd = openat(leaf.dir.fd, leaf.name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? FR_DENIED : MapErrno(errno, true);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced behind our back
        close(fd);
        return FR_DENIED;
    }
    g_open[slot] = {fd, st.st_dev, st.st_ino, (mode & FA_WRITE) != 0};
    fp->obj.fs = g_fs;
    fp->obj.id = g_fs->id;
    fp->obj.handle = (DWORD)(slot + 1);
    fp->obj.objsize = (FSIZE_t)st.st_size;
    fp->flag = mode & (FA_READ | FA_WRITE);
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) fp->fptr = fp->obj.objsize;
    return FR_OK;
}

FRESULT f_close(FIL *fp) {
    FRESULT r;
    if (!fp || !fp->obj.fs || fp->obj.handle < 1 || fp->obj.handle > kMaxOpen) return FR_INVALID_OBJECT;
    Handle *h = Valid(fp, &r);
    if (!h && r == FR_NOT_READY) h = &g_open[fp->obj.handle - 1]; // the card went: let go anyway
    if (!h) return r;
    if (h->fd >= 0) close(h->fd);
    *h = Handle();
    fp->obj.fs = nullptr;
    return r;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    if (br) *br = 0;
    FRESULT r;
    Handle *h = Valid(fp, &r);
    if (!h) return r;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t left = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    if (btr > left) btr = (UINT)left;
    UINT done = 0;
    while (done < btr) {
        ssize_t n = pread(h->fd, (char *)buff + done, btr - done, (off_t)(fp->fptr + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MapErrno(errno, true);
        if (n == 0) break; // shortened on the host meanwhile
        done += (UINT)n;
    }
    fp->fptr += done;
    if (br) *br = done;
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    if (bw) *bw = 0;
    FRESULT r;
    Handle *h = Valid(fp, &r);
    if (!h) return r;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    FSIZE_t end = fp->fptr + btw;
    if (end > fp->obj.objsize && end - fp->obj.objsize > Room())
        btw = (UINT)(fp->obj.objsize + Room() - std::min<FSIZE_t>(fp->fptr, fp->obj.objsize + Room()));
    UINT done = 0;
    while (done < btw) {
        ssize_t n = pwrite(h->fd, (const char *)buff + done, btw - done, (off_t)(fp->fptr + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break; // the card is full
            return MapErrno(errno, true);
        }
        done += (UINT)n;
    }
    fp->fptr += done;
    if (fp->fptr > fp->obj.objsize) {
        g_used += fp->fptr - fp->obj.objsize;
        fp->obj.objsize = fp->fptr;
    }
    if (bw) *bw = done;
    return FR_OK;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT r;
    Handle *h = Valid(fp, &r);
    if (!h) return r;
    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            FSIZE_t grow = ofs - fp->obj.objsize;
            if (grow > Room()) return FR_DENIED;
            if (ftruncate(h->fd, (off_t)ofs) != 0) return MapErrno(errno, true);
            g_used += grow;
            fp->obj.objsize = ofs;
        }
    }
    fp->fptr = ofs;
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FRESULT r;
    Handle *h = Valid(fp, &r);
    if (!h) return r;
    return fsync(h->fd) == 0 || errno == EINVAL ? FR_OK : MapErrno(errno, true);
}

// ---- folders ----

FRESULT f_opendir(DIR *dp, const TCHAR *path) {
    if (!dp) return FR_INVALID_OBJECT;
    std::memset(dp, 0, sizeof *dp);
    if (FRESULT r = Volume()) return r;
    Segs segs, stored;
    if (FRESULT r = Parse(path, &segs)) return r;
    Fd d;
    if (FRESULT r = WalkDir(segs, segs.size(), &d, &stored)) return r;
    std::string p = Join(stored);
    if (p.size() > FF_MAX_PATH) return FR_INVALID_NAME;
    std::snprintf(dp->path, sizeof dp->path, "%s", p.c_str());
    dp->obj.fs = g_fs;
    dp->obj.id = g_fs->id;
    dp->obj.handle = 1;
    dp->obj.attr = AM_DIR;
    return FR_OK;
}

FRESULT f_closedir(DIR *dp) {
    if (!dp || !dp->obj.fs) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    dp->obj.handle = 0;
    return FR_OK;
}

// The next entry after the one returned last, by name; the folder is read afresh each time, so
// an open search holds nothing of the host's.
FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    if (!dp || !dp->obj.fs || dp->obj.fs != g_fs || !g_fs->fs_type || dp->obj.id != g_fs->id ||
        !dp->obj.handle)
        return FR_INVALID_OBJECT;
    if (!CardIn()) return FR_NOT_READY;
    if (!fno) { // rewind
        dp->index = 0;
        dp->last[0] = 0;
        return FR_OK;
    }
    Segs segs = Split(dp->path);
    Fd d;
    if (FRESULT r = WalkDir(segs, segs.size(), &d)) return r;
    std::vector<Entry> all;
    if (FRESULT r = List(d.fd, &all)) return r;
    for (const Entry &e : all)
        if (dp->index == 0 || e.name > dp->last) {
            Fill(fno, e);
            std::snprintf(dp->last, sizeof dp->last, "%s", e.name.c_str());
            dp->index++;
            return FR_OK;
        }
    std::memset(fno, 0, sizeof *fno);
    return FR_OK;
}

bool f_match(const TCHAR *pat, const TCHAR *name) {
    // iterative match with one backtrack point for the last "*"
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' || (*pat && Lower((unsigned char)*pat) == Lower((unsigned char)*name))) {
            pat++;
            name++;
        } else if (star) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') pat++;
    return *pat == 0;
}

FRESULT f_findnext(DIR *dp, FILINFO *fno) {
    for (;;) {
        if (FRESULT r = f_readdir(dp, fno)) return r;
        if (!fno->fname[0] || !dp->pat || f_match(dp->pat, fno->fname)) return FR_OK;
    }
}

FRESULT f_findfirst(DIR *dp, FILINFO *fno, const TCHAR *path, const TCHAR *pattern) {
    if (FRESULT r = f_opendir(dp, path)) return r;
    dp->pat = pattern;
    return f_findnext(dp, fno);
}

FRESULT f_stat(const TCHAR *path, FILINFO *fno) {
    if (FRESULT r = Volume()) return r;
    Segs segs;
    if (FRESULT r = Parse(path, &segs)) return r;
    Leaf leaf;
    if (FRESULT r = FindLeaf(segs, &leaf)) return r;
    if (!leaf.exists) return FR_NO_FILE;
    if (fno) Fill(fno, leaf.entry);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR *path) {
    if (FRESULT r = Volume()) return r;
    Segs segs;
    if (FRESULT r = Parse(path, &segs)) return r;
    if (g_wp) return FR_WRITE_PROTECTED;
    Leaf leaf;
    if (FRESULT r = FindLeaf(segs, &leaf)) return r;
    if (!leaf.exists) return FR_NO_FILE;
    const char *name = leaf.entry.name.c_str();
    if (IsOpen(leaf.dir.fd, leaf.entry.name)) return FR_LOCKED;
    if (leaf.entry.dir) {
        Segs stored;
        Fd d;
        if (WalkDir(segs, segs.size(), &d, &stored) == FR_OK &&
            stored.size() <= g_cwd.size() && std::equal(stored.begin(), stored.end(), g_cwd.begin()))
            return FR_DENIED; // the current folder (or one above it)
    }
    if (unlinkat(leaf.dir.fd, name, leaf.entry.dir ? AT_REMOVEDIR : 0) != 0) return MapErrno(errno, true);
    g_used -= std::min<uint64_t>(g_used, leaf.entry.size);
    return FR_OK;
}

FRESULT f_rename(const TCHAR *path_old, const TCHAR *path_new) {
    if (FRESULT r = Volume()) return r;
    Segs from, to;
    if (FRESULT r = Parse(path_old, &from)) return r;
    if (FRESULT r = Parse(path_new, &to)) return r;
    if (g_wp) return FR_WRITE_PROTECTED;
    Leaf a, b;
    if (FRESULT r = FindLeaf(from, &a)) return r;
    if (!a.exists) return FR_NO_FILE;
    if (IsOpen(a.dir.fd, a.entry.name)) return FR_LOCKED;
    if (FRESULT r = FindLeaf(to, &b)) return r == FR_NO_FILE ? FR_NO_PATH : r;
    if (b.exists) {
        struct stat sa, sb;
        bool same = fstatat(a.dir.fd, a.entry.name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
                    fstatat(b.dir.fd, b.entry.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        if (!same || b.entry.name == b.name) return FR_EXIST; // only a change of case renames onto itself
    }
    Segs stored, tostored;
    bool movecwd = false;
    if (a.entry.dir) { // a folder cannot go inside itself; the current folder moves with it
        Fd d, td;
        if (WalkDir(from, from.size(), &d, &stored) == FR_OK &&
            WalkDir(to, to.size() - 1, &td, &tostored) == FR_OK) {
            if (tostored.size() >= stored.size() && std::equal(stored.begin(), stored.end(), tostored.begin()))
                return FR_DENIED;
            movecwd = stored.size() <= g_cwd.size() && std::equal(stored.begin(), stored.end(), g_cwd.begin());
        }
    }
    // the host's rename would replace a special file of that name: refuse instead
    if (renameat2(a.dir.fd, a.entry.name.c_str(), b.dir.fd, b.name.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? FR_EXIST : MapErrno(errno, true);
    if (movecwd) {
        tostored.push_back(b.name);
        tostored.insert(tostored.end(), g_cwd.begin() + (long)stored.size(), g_cwd.end());
        g_cwd = tostored;
    }
    return FR_OK;
}

FRESULT f_mkdir(const TCHAR *path) {
    if (FRESULT r = Volume()) return r;
    Segs segs;
    if (FRESULT r = Parse(path, &segs)) return r;
    if (g_wp) return FR_WRITE_PROTECTED;
    Leaf leaf;
    if (FRESULT r = FindLeaf(segs, &leaf)) return r;
    if (leaf.exists) return FR_EXIST;
    if (mkdirat(leaf.dir.fd, leaf.name.c_str(), 0777) != 0) return MapErrno(errno, true);
    return FR_OK;
}

FRESULT f_chdir(const TCHAR *path) {
    if (FRESULT r = Volume()) return r;
    Segs segs, stored;
    if (FRESULT r = Parse(path, &segs)) return r;
    Fd d;
    if (FRESULT r = WalkDir(segs, segs.size(), &d, &stored)) return r;
    g_cwd = stored;
    return FR_OK;
}

FRESULT f_getcwd(TCHAR *buff, UINT len) {
    if (FRESULT r = Volume()) return r;
    std::string p = "0:" + (g_cwd.empty() ? std::string("/") : Join(g_cwd));
    if (!buff || p.size() + 1 > len) return FR_NOT_ENOUGH_CORE;
    std::memcpy(buff, p.c_str(), p.size() + 1);
    return FR_OK;
}
