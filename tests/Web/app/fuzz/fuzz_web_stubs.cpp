// The stand-ins of the system, register, EDID and log commands' target
// beside the shared ones (fuzz_card_stubs.cpp): the card's own resource
// record, the parameter store's locks and files; the commands of the other
// families are not served here.
#include <string.h>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "Comm/parameter/parameter_store.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_lut.h"
#include "Web/web_internal.h"
#include "fuzz_web_stubs.h"

u32 Resource_GetOxbinVersion(u8 port) { return port == 0 ? 0x00010203u : 0; }
u32 Resource_getBoardDescriptor(u8, u8 *out)
{
    if (out == nullptr) return 4;
    memcpy(out, "KV-QN-21'\"$(x)/..  ", 20);  // a name no shell word may take as it is
    return 0;
}
u8 g_u8OxbinKernelInfo[2][64] = {"watiting...", "watiting..."};

u8 Status_GetSlotID() { return 0; }
int DATA_Save() { return 0; }
int Parameter_StoreFile(ParamStoreFile) { return 0; }
TResource_TS *Resource_getSelfHandle() { return nullptr; }
void Parameter_LockWeb() {}
void Parameter_UnlockWeb() {}
void TSP_DebugPrintLUTInfo(u8) {}

FUZZWEB_NOT_SERVED(web_processApplyOutputSetting)
FUZZWEB_NOT_SERVED(web_processClearAllErr)
FUZZWEB_NOT_SERVED(web_processClearAllTS)
FUZZWEB_NOT_SERVED(web_processGetAC3PassthroughPriority)
FUZZWEB_NOT_SERVED(web_processGetEASBoardExistStatus)
FUZZWEB_NOT_SERVED(web_processGetEASSourceInfo)
FUZZWEB_NOT_SERVED(web_processGetIPOutputSettings)
FUZZWEB_NOT_SERVED(web_processGetInputProgramStatus)
FUZZWEB_NOT_SERVED(web_processGetInputTSStatus)
FUZZWEB_NOT_SERVED(web_processGetOutputBoardInfo)
FUZZWEB_NOT_SERVED(web_processGetRtmpParameters)
FUZZWEB_NOT_SERVED(web_processGetRtmpStatus)
FUZZWEB_NOT_SERVED(web_processGetServiceList)
FUZZWEB_NOT_SERVED(web_processGetSubboardDetail)
FUZZWEB_NOT_SERVED(web_processGetSubboardParam)
FUZZWEB_NOT_SERVED(web_processGetSubboardTSInfo)
FUZZWEB_NOT_SERVED(web_processGetTSDetailStatus)
FUZZWEB_NOT_SERVED(web_processGetVideoResParams)
FUZZWEB_NOT_SERVED(web_processSetAC3PassthroughPriority)
FUZZWEB_NOT_SERVED(web_processSetIPOutputSetting)
FUZZWEB_NOT_SERVED(web_processSetProgramOutput)
FUZZWEB_NOT_SERVED(web_processSetRtmpParameters)
FUZZWEB_NOT_SERVED(web_processSetServiceEAS)
FUZZWEB_NOT_SERVED(web_processSetSubboardParam)
FUZZWEB_NOT_SERVED(web_processSetTsOutput)
