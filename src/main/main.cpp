#include "OS/zk_platform.h"
#include "main/startup.h"

// The supervisor passes "start" or "restart_<n>_"; neither changes anything.
int main(int, char **argv)
{
    Main_PrepareProcess();
    ZK_PlatformInit(argv[0]);
    Main_HoldRootLock();
    Main_EndOnTerm();
    Main_StartUp();
    Main_Loop();
}
