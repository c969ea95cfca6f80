#include "OS/zk_platform.h"

int main(int, char **argv)
{
    ZK_PlatformInit(argv[0]);
    return 0;
}
