// ff.h - the FAT file system interface of the platform: the SD card's volume, files and folders.
//
// The firmware's file layer calls only these. The names, result codes and structure shapes are
// those of the usual embedded FAT module, so the chip build can put that module (over the SD
// card's SPI block driver) behind them and nothing above board/ changes. The host build
// (board/host/ff_host.cpp) implements them over the board directory's sd/ folder.
//
// One volume, drive 0 ("0:" or no drive in a path). Paths separate with "/" or "\"; "." and ".."
// work, ".." at the root stays there; names match without regard to case and keep the case they
// were created with. Open objects are locked: a file open for writing cannot be opened again,
// and an open file cannot be removed or renamed (FR_LOCKED); several readers may share a file.
#pragma once
#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t FSIZE_t; // file sizes and positions
typedef char TCHAR;

typedef enum {
    FR_OK = 0,              // succeeded
    FR_DISK_ERR,            // a hard error in the low-level disk I/O layer
    FR_INT_ERR,             // an internal inconsistency
    FR_NOT_READY,           // the card does not answer (none inserted, or removed)
    FR_NO_FILE,             // the file (the last path segment) does not exist
    FR_NO_PATH,             // a folder on the way does not exist
    FR_INVALID_NAME,        // the path holds a character FAT does not allow, or is too long
    FR_DENIED,              // not allowed: folder full, not empty, a folder opened as a file...
    FR_EXIST,               // the name is taken
    FR_INVALID_OBJECT,      // the file or folder object is not open (or from an earlier mount)
    FR_WRITE_PROTECTED,     // the card is write-protected
    FR_INVALID_DRIVE,       // a drive other than 0
    FR_NOT_ENABLED,         // the volume has no work area (not mounted)
    FR_NO_FILESYSTEM,       // no FAT volume on the card
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,              // refused by the lock on open objects
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES, // no room in the lock table
    FR_INVALID_PARAMETER,
} FRESULT;

// f_open modes
constexpr BYTE FA_READ = 0x01;
constexpr BYTE FA_WRITE = 0x02;
constexpr BYTE FA_OPEN_EXISTING = 0x00;
constexpr BYTE FA_CREATE_NEW = 0x04;
constexpr BYTE FA_CREATE_ALWAYS = 0x08;
constexpr BYTE FA_OPEN_ALWAYS = 0x10;
constexpr BYTE FA_OPEN_APPEND = 0x30;

// FILINFO.fattrib
constexpr BYTE AM_RDO = 0x01;
constexpr BYTE AM_HID = 0x02;
constexpr BYTE AM_SYS = 0x04;
constexpr BYTE AM_DIR = 0x10;
constexpr BYTE AM_ARC = 0x20;

constexpr int FF_MAX_LFN = 255; // longest name of one path segment
constexpr int FF_MAX_PATH = 255; // longest path the layer resolves (current folder included)

// The volume's work area, one per mounted volume.
struct FATFS {
    BYTE fs_type; // 0: not mounted
    BYTE pdrv;
    WORD id;      // mount number: objects opened on an earlier mount are invalid
    DWORD impl[144]; // the implementation's own state
};

// What files and folders share: the volume and mount they belong to.
struct FFOBJID {
    FATFS *fs;
    WORD id;
    BYTE attr;
    BYTE stat;
    DWORD handle; // the implementation's handle of the open object
    FSIZE_t objsize;
};

struct FIL {
    FFOBJID obj;
    BYTE flag;     // the open mode's access bits
    BYTE err;      // sticky error of this object
    FSIZE_t fptr;  // read/write position
    DWORD clust, sect, dir_sect;
    BYTE buf[512]; // sector buffer (the chip's module keeps one per file)
};

struct DIR {
    FFOBJID obj;
    DWORD index;                 // entries returned so far
    const TCHAR *pat;            // f_findfirst's pattern, or null
    TCHAR path[FF_MAX_PATH + 1]; // the folder, from the root
    TCHAR last[FF_MAX_LFN + 1];  // the entry returned last
};

struct FILINFO {
    FSIZE_t fsize;
    WORD fdate, ftime;
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[FF_MAX_LFN + 1]; // empty: no (more) entries
};

inline FSIZE_t f_size(const FIL *fp) { return fp->obj.objsize; }
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline bool f_eof(const FIL *fp) { return fp->fptr == fp->obj.objsize; }

// opt 1 mounts at once (and reports a missing card or file system); fs null unmounts.
FRESULT f_mount(FATFS *fs, const TCHAR *path, BYTE opt);
FRESULT f_open(FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw); // *bw < btw: the card is full
FRESULT f_lseek(FIL *fp, FSIZE_t ofs); // past the end grows a file open for writing
FRESULT f_sync(FIL *fp);
FRESULT f_opendir(DIR *dp, const TCHAR *path);
FRESULT f_closedir(DIR *dp);
FRESULT f_readdir(DIR *dp, FILINFO *fno); // entries in byte order of their names
FRESULT f_findfirst(DIR *dp, FILINFO *fno, const TCHAR *path, const TCHAR *pattern);
FRESULT f_findnext(DIR *dp, FILINFO *fno);
FRESULT f_stat(const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(const TCHAR *path); // a file or an empty folder
FRESULT f_rename(const TCHAR *path_old, const TCHAR *path_new); // FR_EXIST if new is taken
FRESULT f_mkdir(const TCHAR *path);
FRESULT f_chdir(const TCHAR *path);
FRESULT f_getcwd(TCHAR *buff, UINT len); // "0:/" or "0:/DATA/SUB"
// FAT's wildcard match: "*" any run, "?" one character, letters without regard to case.
bool f_match(const TCHAR *pattern, const TCHAR *name);

// ---- the card's block driver ----
constexpr BYTE STA_NOINIT = 0x01;  // disk_status: not initialised (removed since, or never)
constexpr BYTE STA_NODISK = 0x02;  // no card in the socket
constexpr BYTE STA_PROTECT = 0x04; // write-protected
BYTE disk_status(BYTE pdrv);
bool board_sd_init();  // bring up the card's interface and the card; false when that fails
bool board_sd_ready(); // the card answers as initialised and ready for transfers
