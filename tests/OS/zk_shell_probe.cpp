// Runs one card command line through the runner and exits with its status:
// lets tests use the runner from inside a network namespace.
#include "OS/zk_platform.h"

int main(int argc, char **argv)
{
    ZK_PlatformInit(argv[0]);
    if (argc != 2) return 2;
    return ZK_Shell(argv[1]);
}
