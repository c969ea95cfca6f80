/*
 * Reboots the card once the reboot command has been sent over IPComm, and checks or builds
 * six-byte MAC addresses. A made-up address is the fixed prefix, two 0xFF bytes and the slot
 * number.
 */
#include "MNG/bmn.h"

#include <string.h>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {
// Locally administered unicast prefix: no vendor's range is claimed by a
// made-up address.
constexpr u8 kDefaultMacPrefix[3] = {0x02, 0x5A, 0x4B};
}

zkErrCode IPComm_RebootSubboard()
{
    ZK_LOG(LOG_INFO, "SYS", "Call system reboot\n");
    ZK_Shell("reboot");
    return ZK_SUCCESS;
}

zkErrCode BMN_SubBoardReboot()
{
    ZK_LOG(LOG_INFO, "SYS", "********Reboot******\n");
    // The peer is told first. When sending fails, its error is returned and the card does not
    // reboot.
    zkErrCode err = IPComm_SendRebootSubCmd();
    if (err != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendRebootSubCmd error,enErrCode[%u]\n", (u32)err);
        return err;
    }
    err = IPComm_RebootSubboard();
    if (err != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "IPComm_RebootSubboard error,enErrCode[%u]\n", (u32)err);
        return err;
    }
    return ZK_SUCCESS;
}

u32 BMN_IsVaildMacAddress(const u8 *aru8Mac)
{
    if (aru8Mac == nullptr) return 0;
    static const u8 zeros[6] = {0, 0, 0, 0, 0, 0};
    static const u8 ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return memcmp(aru8Mac, zeros, 6) != 0 && memcmp(aru8Mac, ones, 6) != 0 ? 1 : 0;
}

u32 BMN_InitDefaultMacAddress(u8 slot, u8 *aru8Mac)
{
    if (aru8Mac == nullptr) return 1;
    memcpy(aru8Mac, kDefaultMacPrefix, sizeof kDefaultMacPrefix);
    aru8Mac[3] = 0xFF;
    aru8Mac[4] = 0xFF;
    // The slot fills the last byte, so slot 3 gives 02:5A:4B:FF:FF:03 and each slot gets its own
    // address.
    aru8Mac[5] = slot;
    return 0;
}
