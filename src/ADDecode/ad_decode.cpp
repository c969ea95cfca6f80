/*
 * Keeps a registry of receiver-chip objects and a table mapping each input source to the chip that
 * serves it. ad_register appends an object, records its sources in adTable, where a later object
 * overwrites an earlier one for the same source, and resets and then initialises each of its
 * ports. Lookup goes from a channel to its input source through Parameter_GetInputSourceType, then
 * through adTable to the first registered object with the matching devId. ad_registry_clear
 * empties both the table and the object list.
 */
#include "ADDecode/ad_decode.h"

#include <stdio.h>

#include "ADDecode/ad_decode_internal.h"
#include "ADDecode/adv7180.h"
#include "ADDecode/adv7842.h"
#include "ADDecode/gs2971.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "OS/zk_platform.h"

namespace {

constexpr u32 kBoardSdi = 0;
constexpr u32 kBoardHdmi = 1;

// Which chip serves each input source; srcId 0: none.
struct adIDSrc {
    EN_INPUTSOURCE srcId;
    EN_ADID devId;
};

// Written by start-up before any worker thread exists, read-only after.
adIDSrc adTable[PE_INPUT_END];
// The registered objects in registration order (adHead first, adTail last).
constexpr u32 kMaxObjects = 2 * AD_ID_MAX;
const AD_Decode *s_objects[kMaxObjects];
u32 s_objectCount = 0;

const AD_Decode *ad_get_ad_object(u32 src)
{
    if (src >= PE_INPUT_END) return nullptr;
    if (adTable[src].srcId == PE_INPUT_NULL) {
        ZK_LOG(LOG_ERROR, "PARAM", "no find valid devicd Id! \n");
        return nullptr;
    }
    for (u32 i = 0; i < s_objectCount; ++i)
        if (s_objects[i]->devId == adTable[src].devId) return s_objects[i];
    return nullptr;
}

void printObject(const AD_Decode *ad)
{
    printf("ad_devId    = %d ! \r\n", (int)ad->devId);
    printf("ad_channel  = %d ! \r\n", (int)ad->channel);
    printf("ad_srcCnt   = %d ! \r\n", (int)ad->inSrcCnt);
}

}  // namespace

zkErrCode ad_register(const AD_Decode *ad)
{
    if (ad == nullptr) {
        log_printf(LOG_ERROR, "PARAM", "[%s:%d] [%s]Error: Param = NULL\n", __FUNCTION__, __LINE__, __FUNCTION__);
        return ZK_ERR_PARAMS;
    }
    if (s_objectCount >= kMaxObjects) {
        ZK_LOG(LOG_ERROR, "PARAM", "registry full, devId %d not registered\n", (int)ad->devId);
        return ZK_ERR_PARAMS;
    }
    s_objects[s_objectCount++] = ad;
    // Bounded by both inSrcCnt and the table size; sources outside the table are skipped.
    for (u32 i = 0; i < ad->inSrcCnt && i < PE_INPUT_END; ++i) {
        EN_INPUTSOURCE src = ad->inSrcID[i];
        if ((u32)src < PE_INPUT_END) adTable[src] = {src, ad->devId};
    }
    // Each chip starts from a known state before any channel is configured.
    if (ad->reset != nullptr) {
        // Each port is reset, given 200 ms, then initialised; an object without reset gets no init
        // here either.
        for (u32 port = 0; port < ad->channel; ++port) {
            ad->reset(port);
            OS_SleepMs(200);
            if (ad->init != nullptr) ad->init(port);
        }
    }
    return ZK_SUCCESS;
}

void ad_registry_clear()
{
    // Cleared entries carry AD_ID_ADV7842, which lookups never reach because PE_INPUT_NULL is
    // tested first.
    for (adIDSrc &entry : adTable) entry = {PE_INPUT_NULL, AD_ID_ADV7842};
    s_objectCount = 0;
}

int ad_register_all()
{
    // Results of ad_register are ignored, and the function returns 0 in every case.
    u32 boardType = FPGA_GetBoardType();
    if (boardType == kBoardHdmi) {
        ad_register(&AD_ADV7842);
    } else if (boardType == kBoardSdi) {
        ad_register(&AD_ADV7180);
        ad_register(&AD_GS2971);
    }
    return 0;
}

const ADDecode *ad_get_object(u32 channel)
{
    u32 source = PE_INPUT_NULL;
    if (Parameter_GetInputSourceType(channel, &source) != ZK_SUCCESS) return nullptr;
    return ad_get_ad_object(source);
}

void ad_debug_get_all_object()
{
    for (u32 i = 0; i < s_objectCount; ++i) printObject(s_objects[i]);
}

void ad_debug(EN_INPUTSOURCE src)
{
    const AD_Decode *ad = ad_get_ad_object((u32)src);
    if (ad == nullptr) {
        printf("no find valid ad-object! \r");
        return;
    }
    printObject(ad);
    if (ad->init == nullptr) return;
    // Runs init again on each port without a reset.
    for (u32 port = 0; port < ad->channel; ++port) ad->init(port);
}
