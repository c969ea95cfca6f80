// flashtype: tells the encoder module's scripts which flash layout the module
// has, by its exit status.
//
// The layout with exactly 15 MTD partitions answers 0; any other count
// answers 1. A list that cannot be read answers 1 as well: a script must not
// take the 15-partition layout for granted when nothing was seen.
//
// Built for the module's own MIPS Linux, and for the host against a
// simulated root like the card's programs.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "OS/zk_platform.h"

namespace {

// The partition count of the layout that answers 0.
constexpr int FLASH_TYPE0_MTD_NUM = 15;

// Partition device and name of every line of the kernel's list that holds "mtd".
const char *const MTD_LIST_CMD = "cat /proc/mtd | grep \"mtd\" | awk '{print $1 \" \" $4}'";
// Where that list is written: a fresh file of this prefix for every run, so
// that two runs, or a file left by someone else, cannot mix.
const char *const MTD_INFO_DIR = "/tmp/";
const char *const MTD_INFO_TEMPLATE = "mtdinfo.XXXXXX";

// Closes and removes the list file however the probe ends.
struct TempList {
    std::string cardPath;
    FILE *file = nullptr;
    ~TempList()
    {
        if (file != nullptr) fclose(file);
        if (!cardPath.empty()) unlink(ZK_Path(cardPath).c_str());
    }
};

int countMtdLines(FILE *list)
{
    int count = 0;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, list) >= 0)
        if (strstr(line, "mtd") != nullptr) ++count;
    free(line);
    return count;
}

}  // namespace

// 0 for the 15-partition flash, 1 for any other count or an unreadable list.
int Uart_GetFlashType()
{
    const std::string templ = std::string(MTD_INFO_DIR) + MTD_INFO_TEMPLATE;
    std::string hostPath = ZK_Path(templ);
    TempList list;
    int fd = mkostemp(&hostPath[0], O_CLOEXEC);
    if (fd < 0) {
        printf("fopen file %s fail\n", templ.c_str());
        return 1;
    }
    list.cardPath = std::string(MTD_INFO_DIR) + hostPath.substr(hostPath.size() - strlen(MTD_INFO_TEMPLATE));
    list.file = fdopen(fd, "r");
    if (list.file == nullptr) {
        close(fd);
        printf("fopen file %s fail\n", list.cardPath.c_str());
        return 1;
    }

    char cmd[512];
    snprintf(cmd, sizeof cmd, "%s > %s", MTD_LIST_CMD, list.cardPath.c_str());
    if (ZK_Shell(cmd) < 0) {
        printf("fopen file %s fail\n", list.cardPath.c_str());
        return 1;
    }
    OS_SleepMs(100);

    int count = countMtdLines(list.file);
    int result = (count == FLASH_TYPE0_MTD_NUM) ? 0 : 1;
    printf("MtdNum = %d FlashType = %d\n", count, result);
    return result;
}

int main()
{
    ZK_PlatformInit("flashtype");
    return Uart_GetFlashType();
}
