// The FAT layer over the board's sd/ folder: what the console cannot show directly.
#include "board/ff.h"
#include "sim/board_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the FAT calls against a host folder that stands in for the card. Each test gets its own
// temporary directory with an sd/ subfolder, which SetUp creates before it loads the board
// configuration, starts the card and mounts it. Tests usually plant files with plain host calls
// through Put and look at them through the f_ functions, while stat checks the opposite direction.
// TearDown unmounts before it deletes the directory.
class FfHost : public ::testing::Test {
protected:
    std::string dir, sd;
    FATFS fs;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array.
        char t[] = "/tmp/ostrel-ff-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        sd = dir + "/sd";
        ASSERT_EQ(mkdir(sd.c_str(), 0777), 0);
        std::string err;
        ASSERT_TRUE(sim::LoadBoardConfig(dir, &err)) << err;
        ASSERT_TRUE(board_sd_init());
        // Option 1 mounts at once, so a failure shows up here and not at a test's first file
        // access.
        ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    }
    void TearDown() override {
        f_mount(nullptr, "", 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Bypasses the FAT layer. A failed ASSERT returns from Put only; the calling test carries on.
    void Put(const std::string &name, const std::string &text) {
        FILE *f = std::fopen((sd + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Returns at most 256 bytes. A failed open gives a marker text, so a comparison fails
    // readably.
    std::string Read(const char *path) {
        FIL f;
        if (f_open(&f, path, FA_READ) != FR_OK) return "(cannot open)";
        char b[256];
        UINT n = 0;
        f_read(&f, b, sizeof b, &n);
        f_close(&f);
        return std::string(b, n);
    }
};

TEST_F(FfHost, ForbiddenCharactersAreInvalidNamesBeforeTheHostIsAsked) {
    Put("a.txt", "x");
    for (const char *bad : {"a\"b", "*.txt", "ab:c", "a<b", "a>b", "a?.txt", "a|b", "a\x7f", "a\x01"}) {
        FIL f;
        EXPECT_EQ(f_open(&f, bad, FA_READ), FR_INVALID_NAME) << bad;
        EXPECT_EQ(f_unlink(bad), FR_INVALID_NAME) << bad;
    }
    // A digit before the colon is taken as a drive number, whereas "ab:c" above fails as a name.
    EXPECT_EQ(f_unlink("1:a.txt"), FR_INVALID_DRIVE);
    EXPECT_EQ(Read("a.txt"), "x");
}

TEST_F(FfHost, NamesMatchWithoutCaseExactSpellingFirst) {
    Put("A.TXT", "upper");
    // Needs a case-sensitive host file system; otherwise this would overwrite the first file.
    Put("a.txt", "lower");
    EXPECT_EQ(Read("a.txt"), "lower");
    EXPECT_EQ(Read("A.txt"), "upper"); // no exact match: the first in byte order
    EXPECT_EQ(Read("a.txt."), "lower"); // FAT drops trailing dots
    EXPECT_EQ(f_rename("a.txt", "A.TXT"), FR_EXIST);
    EXPECT_EQ(Read("a.txt"), "lower");
}

TEST_F(FfHost, RenameOnlyChangesCaseOrRefusesATakenName) {
    Put("x.txt", "x");
    Put("y.txt", "y");
    EXPECT_EQ(f_rename("x.txt", "y.txt"), FR_EXIST);
    EXPECT_EQ(Read("y.txt"), "y");
    EXPECT_EQ(f_rename("x.txt", "X.TXT"), FR_OK);
    struct stat st;
    // Asks the host directly, since a lookup through the FAT layer ignores case and would not
    // prove the new spelling.
    EXPECT_EQ(stat((sd + "/X.TXT").c_str(), &st), 0);
    EXPECT_EQ(f_rename("missing", "z"), FR_NO_FILE);
    EXPECT_EQ(f_rename("X.TXT", "nodir/z"), FR_NO_PATH);
}

TEST_F(FfHost, SpecialFilesDoNotExistForTheCard) {
    ASSERT_EQ(mkfifo((sd + "/pipe").c_str(), 0666), 0);
    Put("f.txt", "f");
    FIL f;
    EXPECT_EQ(f_open(&f, "pipe", FA_READ), FR_NO_FILE); // and no open that would block
    // The pipe is hidden from reads, yet its name is still taken on the host, so creating over it
    // is refused.
    EXPECT_EQ(f_open(&f, "pipe", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, ""), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "f.txt");
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // FR_OK with an empty name marks the end of the directory.
    EXPECT_STREQ(fi.fname, "");
    f_closedir(&d);
}

TEST_F(FfHost, PathErrors) {
    Put("f.txt", "f");
    FIL f;
    EXPECT_EQ(f_open(&f, "f.txt/x", FA_READ), FR_NO_PATH); // a file in the middle
    EXPECT_EQ(f_open(&f, "no/x", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(&f, "x", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_mkdir("f.txt"), FR_EXIST);
    EXPECT_EQ(f_chdir("f.txt"), FR_NO_PATH);
    EXPECT_EQ(f_open(&f, "", FA_READ), FR_INVALID_NAME);
    // 300 characters exceed the 255 that a FAT long name can hold.
    EXPECT_EQ(f_open(&f, std::string(300, 'a').c_str(), FA_READ), FR_INVALID_NAME);
}

TEST_F(FfHost, SeekPastTheEndGrowsOnlyAFileOpenForWriting) {
    Put("f.txt", "abc");
    FIL f;
    ASSERT_EQ(f_open(&f, "f.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_lseek(&f, 10), FR_OK);
    // The seek to 10 succeeds but stops at the file's size, 3.
    EXPECT_EQ(f_tell(&f), 3u);
    f_close(&f);
    ASSERT_EQ(f_open(&f, "f.txt", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_lseek(&f, 10), FR_OK);
    EXPECT_EQ(f_size(&f), 10u);
    f_close(&f);
    struct stat st;
    ASSERT_EQ(stat((sd + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10);
}

TEST_F(FfHost, ObjectsOfAnEarlierMountAreInvalid) {
    Put("f.txt", "abc");
    FIL f;
    ASSERT_EQ(f_open(&f, "f.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    char c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    // n starts uninitialised, so the zero must come from the failing f_read itself.
    EXPECT_EQ(n, 0u);
}

TEST_F(FfHost, TheLockTableIsBounded) {
    Put("f.txt", "abc");
    // The refusal must come by the 17th open, so together with the check below the limit lies
    // between 11 and 16.
    FIL f[17];
    int opened = 0;
    FRESULT r = FR_OK;
    while (opened < 17 && (r = f_open(&f[opened], "f.txt", FA_READ)) == FR_OK) opened++;
    EXPECT_EQ(r, FR_TOO_MANY_OPEN_FILES);
    EXPECT_GT(opened, 10); // every channel can hold a file
    for (int i = 0; i < opened; i++) EXPECT_EQ(f_close(&f[i]), FR_OK);
}

} // namespace

#include "files/FileIO.h"

TEST(FileErrors, DiskErrorKeepsItsNumberAndHasAMessage) {
    // FatFs numbers FR_DISK_ERR as 1, so 15 shows a mapping and not the raw code.
    EXPECT_EQ(FatErrorNumber(FR_DISK_ERR), 15);
    EXPECT_STREQ(FileErrorMessage(15), "Disk error");
    EXPECT_STREQ(FileErrorMessage(FatErrorNumber(FR_LOCKED)), "File system error");
    EXPECT_STREQ(FileErrorMessage(FatErrorNumber(FR_TOO_MANY_OPEN_FILES)), "Not enough space");
}
