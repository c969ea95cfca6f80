#include "StatusProcess/status.h"

#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

std::atomic<u8> g_isUpgrading{0};
std::atomic<u8> g_isFirstInitBackboard{0};

namespace {
const char *const kVersionFile = "/zelkor_app/bin/upgrade.json";
constexpr long kVersionFileMax = 1024;
constexpr int kSdiBoardType = 56;
}

// The board type from the application's version file: "BoardType" 56 is the
// SDI/composite card (0); any other number the HDMI card (1); no readable
// file counts as the SDI/composite card.
u32 Resource_GetFWVersion()
{
    FILE *f = fopen(ZK_Path(kVersionFile).c_str(), "re");
    if (f == nullptr) return 0;
    char text[kVersionFileMax + 1];
    size_t n = fread(text, 1, kVersionFileMax, f);
    fclose(f);
    text[n] = '\0';
    cJSON *root = cJSON_Parse(text);
    if (root == nullptr) return 0;
    u32 type = 1;
    const cJSON *boardType = cJSON_GetObjectItemCaseSensitive(root, "BoardType");
    if (cJSON_IsNumber(boardType) && boardType->valueint == kSdiBoardType) type = 0;
    cJSON_Delete(root);
    return type;
}

u32 Resource_Init() { return 0; }
int Resource_IGMPReportStart() { return 0; }
int Status_Init() { return 0; }
u8 Status_GetSlotID() { return 0; }

void *Send_SlotUpgradeProccessStatus(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}

namespace {
TResource_TS s_stResource[SLOT_BB + 1];
}

TResource_TS *Resource_getSelfHandle()
{
    u8 slot = Status_GetSlotID();
    return &s_stResource[slot <= SLOT_BB ? slot : 0];
}


// No record has an address before the chassis link fills them.
u32 Resource_getBoardIPAddress(u32 slot) { return slot > SLOT_BB ? 4u : 0u; }

void Resource_SetSelfMac(const u8 *mac)
{
    if (mac == nullptr) return;
    memcpy(Resource_getSelfHandle()->u8MACAddress, mac, sizeof Resource_getSelfHandle()->u8MACAddress);
}

namespace {
std::atomic<u32> s_FWVersion[2];
}

void Resource_SetOxbinVersion(u8 port, u32 versionHex)
{
    if (port > 1 || versionHex == 0) return;
    u32 unknown = 0;
    if (s_FWVersion[port].compare_exchange_strong(unknown, versionHex))
        log_printf(LOG_INFO, "SYS", "[%s:%d] Port%d firmware version: 0x%x\n", __FUNCTION__, __LINE__, port, versionHex);
}

u32 Resource_GetOxbinVersion(u8 port) { return port > 1 ? 0 : s_FWVersion[port].load(); }
