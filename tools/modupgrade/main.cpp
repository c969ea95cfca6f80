// modupgrade: upgrades the encoder modules' firmware on its own.
// No arguments; exits 0 when there was nothing to do or every module is at
// the package's version, 1 when a module could not be upgraded.
#include "OS/zk_platform.h"
#include "modupgrade_flow.h"

int main()
{
    ZK_PlatformInit("modupgrade");
    return modupgrade::modupgrade_Main();
}
