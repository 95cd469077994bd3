// FileIO.h - files and channels: the channel table, the SD card's mounting and its errors.
//
// Channels 1 to 10 are files on the SD card or serial ports; channel 0 is the console. Other
// subsystems that read files of their own (images, sound) take a channel with FindFreeFileNbr,
// open it with BasicFileOpen, reach its FIL with FileOf and close it with FileClose.
#pragma once
#include "board/ff.h"

#include <cstdint>

constexpr int MAXOPENFILES = 10;

// A slot: 0 closed, 1 to 4 the COM port of a serial channel, otherwise the address of the
// channel's FIL on the heap.
extern uintptr_t FileTable[MAXOPENFILES + 1];
enum class ChannelKind { Closed, Serial, File };
ChannelKind KindOf(int fnbr); // fnbr 1 to 10
inline FIL *FileOf(int fnbr) { return (FIL *)FileTable[fnbr]; }

extern int FSerror;       // the last FAT result or file error number
extern int SDCardStat;    // bit 0: the card is not initialised and mounted
extern FATFS FatFs;       // the volume's work area
extern int OptionFileErrorAbort;

// file error numbers (indices of FErrorMsg)
constexpr int FERR_NOT_ENOUGH_SPACE = 3;
constexpr int FERR_WRITE_PROTECTED = 2;
constexpr int FERR_DISK = 15;
const char *FileErrorMessage(int e);
int FatErrorNumber(int fr); // FRESULT to file error number

// mounting and errors
int InitSDCard();           // 1: the card is ready for a file operation
// The presence poll, between statements and while the console waits: asking the card costs a
// bus transaction, so only every 10001st call asks (CheckSDCardNow), counted down in one
// instruction.
constexpr int SD_CHECK_EVERY = 10001;
extern int SDCheckLeft;
void CheckSDCardNow();
inline void CheckSDCard() {
    if (--SDCheckLeft == 0) CheckSDCardNow();
}
void ErrorThrow(int e);     // sets VX.Errno/VX.ErrMsg$; raises while file errors abort
void ErrorCheck(int fnbr);  // FSerror (a FAT result) to ErrorThrow; closes fnbr on a failure

// channels
int FindFreeFileNbr();
int BasicFileOpen(const char *fname, int fnbr, int mode); // 1 opened, 0 failed (not aborting)
void FileOpen(const char *fname, unsigned char *mode, unsigned char *fnbr);
int FileGetChar(int fnbr);  // -1 when nothing was read
int FilePutChar(char c, int fnbr);
int FileEOF(int fnbr);
void FileClose(int fnbr);
void ForceFileClose(int fnbr);
void CloseAllFiles();
int VXfgetc(int fnbr);
int VXfputc(int c, int fnbr);
void VXfputs(const char *s, int fnbr);
int VXfeof(int fnbr);
int CheckChannel(int fnbr); // "File number" / "File number is not open"; returns fnbr
void FileGetLine(int fnbr, char *p); // VXgetline for channels 1 to 10

// Drive letters: "b:x" reaches the file system as "1:x".
void ConvertDrive(char *path);
int strcicmp(const char *a, const char *b);

// The serial ports' side of a channel (their own subsystem; until it is there, opening a COM
// channel is refused and the rest is never reached).
void SerialOpen(const char *settings, unsigned char *fnbr); // fnbr: the channel's text
void SerialClose(int port);
int SerialPutchar(int port, int c);
int SerialGetchar(int port); // -1: nothing waiting
int SerialRxStatus(int port);
int SerialTxStatus(int port);

// Loads a program file (the text of RUN's or LOAD's argument) into program memory.
int FileLoadProgram(unsigned char *fname);
