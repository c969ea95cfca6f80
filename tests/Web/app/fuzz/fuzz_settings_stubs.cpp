// The stand-ins of the settings target beside the shared ones
// (fuzz_card_stubs.cpp): the logic, the encoder modules, the image files
// and the chassis link answer plainly and count what would change the card;
// the parameter store, the rules, the TS model, the TS-over-IP settings and
// the resource records are the card's own code. The commands of the
// system, status, input, EAS, log and register families are not served
// here.
#include <string.h>

#include "Comm/IPComm/IPComm.h"
#include "Comm/daemon/daemon.h"
#include "Common/EAS/eas.h"
#include "CommonModules/System/system.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"
#include "Encoder/encode/encode.h"
#include "MNG/bmn.h"
#include "Params/params.h"
#include "Rtmp/rtmp.h"
#include "SIprocess/sip.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "UserAuthor/user_author.h"
#include "Web/web_internal.h"
#include "ZelkorCcUdp/cc_udp.h"
#include "fuzz_settings_stubs.h"
#include "fuzz_web_stubs.h"

using fuzzweb::CountChange;

namespace {
// Board type 1 and hardware version 0 hold until SetBoard changes them.
u32 s_boardType = 1;
u32 s_hwVersion = 0;
// The parameter image PARAMS_GetCurParamsHandler hands out; nothing here writes it to a file.
ST_ZK_PARAMS s_image;
// One resolution table per channel, 0 and 1, filled by Encode_InputOutputAllRes_Check.
VideoResolutionInfo s_resolutions[2];
}  // namespace

namespace fuzzsettings {
void SetBoard(u32 boardType, u32 hwVersion)
{
    s_boardType = boardType;
    s_hwVersion = hwVersion;
}
}  // namespace fuzzsettings

// ---- the logic ----

u32 FPGA_GetBoardType() { return s_boardType; }
u32 FPGA_GetHWType_ByMIO1(u32 *value)
{
    // Reports 0 through the pointer when one is given.
    if (value != nullptr) *value = 0;
    return 0;
}
u32 PIN_GetHWVerSion() { return s_hwVersion; }
u8 PIN_GetSlot() { return fuzzsettings::OWN_SLOT; }
u8 Status_GetSlotID() { return fuzzsettings::OWN_SLOT; }
u8 Status_CheckSubBoardPlugExist(u8 slot)
{
    // A slot counts as present when it is one of OUTPUT_SLOTS or OWN_SLOT: slots 3, 4, 5 and 6 do,
    // slot 2 does not.
    for (u8 s : fuzzsettings::OUTPUT_SLOTS)
        if (s == slot) return 1;
    return slot == fuzzsettings::OWN_SLOT ? 1 : 0;
}
// Plain storage for these globals, which the code under test uses.
u8 g_U8GateIP[4];
u8 g_U8MaskIP[4];
std::atomic<u8> g_isFirstInitBackboard{0};

// REG_Read and REG_Write use the same register array as FPGA_REG_Read and FPGA_REG_Write, so a
// value written through either pair reads back through either.
u32 REG_Read(u32 index)
{
    u32 value = 0;
    FPGA_REG_Read(index, &value);
    return value;
}
int REG_Write(u32 index, u32 value) { return FPGA_REG_Write(index, value); }
// These setters do nothing but count a change.
void FPGA_EnableSoftEncodeOutput(u8) { CountChange(); }
u32 FPGA_GetPIDBitRate(u32) { return 0; }
void FPGA_SetDDRRate(u32, bool) { CountChange(); }
void FPGA_SetHW_Audio1Volume(u32, s32) { CountChange(); }
void FPGA_SetHW_Audio2Volume(u32, s32) { CountChange(); }
void FPGA_Set_IP0(u32) { CountChange(); }
// The locks do nothing.
void FPGA_TSIP_CPU_MutexLock() {}
void FPGA_TSIP_CPU_MutexUnlock() {}
void FPGA_TSIP_InputLUT_MutexLock() {}
void FPGA_TSIP_InputLUT_MutexUnlock() {}
void FPGA_TSIP_OutputLUT_MutexLock() {}
void FPGA_TSIP_OutputLUT_MutexUnlock() {}
void FPGA_VIXTask() {}

// ---- the encoder modules ----

void Encode_AllEncodeChannelReset() { CountChange(); }
int Encode_GetEncodeStatusParams(u32 channel, EncodeStatus *status)
{
    // A null status or a channel above 1 returns 4; otherwise the status is zeroed, then given
    // width 1920 and audio format 255.
    if (status == nullptr || channel > 1) return 4;
    memset(status, 0, sizeof *status);
    status->u32InputVideoWidth = 1920;
    status->u8InputAudioFormat = 255;
    return 0;
}
// Every format a 1080p60 input.
int Encode_GetResolutionSize(u32, VideoResolution *size)
{
    // A null size returns -1.
    if (size == nullptr) return -1;
    *size = {1920, 1080, 60, 1};
    return 0;
}
// A channel above 1 gets null.
VideoResolutionInfo *Encode_GetVideoResInfoHandle(u32 channel) { return channel < 2 ? &s_resolutions[channel] : nullptr; }
int Encode_InputOutputAllRes_Check(u32 channel, const VideoResolution *input)
{
    if (channel > 1 || input == nullptr) return -1;
    VideoResolutionInfo &info = s_resolutions[channel];
    // The table is cleared on each call, so nothing from an earlier check remains.
    memset(&info, 0, sizeof info);
    info.InputResolution = *input;
    const u32 widths[] = {1920, 1280, 720}, heights[] = {1080, 720, 576}, rates[] = {60, 50, 30};
    for (u32 i = 0; i < 3; ++i) {
        // Each of the three entries is a pair whose second member is 1.
        info.OutputResWidth[i] = {widths[i], 1};
        info.OutputResHeighth[i] = {heights[i], 1};
        info.OutputResFrameRate[i] = {rates[i], 1};
    }
    // All three valid counts are 3, matching the three entries filled above.
    info.u32ResWidthValidNum = info.u32ResHeighthValidNum = info.u32ResFrameRateValidNum = 3;
    return 0;
}
u32 Encode_IsSetAC3PassthroughPriority(u32) { return 0; }
u32 Encode_GetZynqTemperature() { return 40; }
u32 Encode_GetZynqTemperatureFlag() { return 0; }
int Encode_InitParams() { return 0; }
void Encode_InitVideoResInfo() {}
void Encode_MutexLock() {}
void Encode_MutexUnlock() {}
void Encode_SetChannelFatalErr(u32, u32) {}
void Encode_SetEncodeChannelReset(u32, u32) { CountChange(); }
int Encode_SetTsParams(u32 channel, const Encoder_Parameter *parameters)
{
    // A channel above 1 or null parameters returns 1 without counting; otherwise the change is
    // counted and 0 returned.
    return channel > 1 || parameters == nullptr ? 1 : CountChange();
}
int Oxbin_ResetAll() { return CountChange(); }
int Oxbin_GetCurFirmVersionHEX(u32, u32 *version)
{
    // Reports one fixed firmware version when a pointer is given.
    if (version != nullptr) *version = 0x00010203u;
    return 0;
}
int Oxbin_GetCurKernelInfo(u32, u8 *text)
{
    // Copies one fixed text when a buffer is given.
    if (text != nullptr) strcpy(reinterpret_cast<char *>(text), "watiting...");
    return 0;
}
int zkRtmp_SetRtmpReset(int, u8) { return CountChange(); }
// The pusher takes any settings the page passed.
int zkRtmp_BuildPushCommand(u8, const Rtmp_Params *params, std::vector<std::string> *argv)
{
    // Null arguments give ZK_RTMP_ERR_URL; otherwise the command is the single word "push".
    if (params == nullptr || argv == nullptr) return ZK_RTMP_ERR_URL;
    argv->assign({"push"});
    return ZK_RTMP_SUCESS;
}
int zkCCUdp_GetCCSwitch(u8) { return 0; }
int zkUdp_IPConfigure() { return CountChange(); }

// ---- the image files: nothing is written ----

ST_ZK_PARAMS *PARAMS_GetCurParamsHandler() { return &s_image; }
// Reading a file and verifying the TS configuration both fail, so no stored file is ever found;
// saves and writes only count.
int PARAMS_Init() { return 0; }
int PARAMS_Oxbin_Init_ENCODER() { return 0; }
int PARAMS_ParametersSave(ST_ZK_PARAMS *) { return CountChange(); }
zkErrCode PARAMS_ReadFile(const char *, u8 *, u32) { return ZK_ERR_FAILURE; }
int PARAMS_SaveEncodeParams(Encoder_Parameter) { return CountChange(); }
int PARAMS_SaveRtmpParams(const Rtmp_Params *) { return CountChange(); }
int PARAMS_SaveTsipParams(const TsipOutput_Params *) { return CountChange(); }
zkErrCode PARAMS_VerifyTSConfigFiles(const char *, u32) { return ZK_ERR_FAILURE; }
zkErrCode PARAMS_WriteFile(const char *, const u8 *, u32) { return (zkErrCode)CountChange(); }
int PARAMS_WriteFileAtomic(const char *, const u8 *, size_t) { return CountChange(); }
zkErrCode EAS_WriteEASConfiguration() { return ZK_SUCCESS; }
int EAS_ModfiyParameter(EAS_Params *) { return CountChange(); }

// ---- the chassis ----

zkErrCode IPComm_SendCmd2Slot(u32, u32) { return (zkErrCode)CountChange(); }
zkErrCode IPComm_SendData2Slot(u32, u32, const void *, u32) { return (zkErrCode)CountChange(); }
zkErrCode IPComm_SendResToBackBoard() { return (zkErrCode)CountChange(); }
// Any non-null MAC counts as valid.
u32 BMN_IsVaildMacAddress(const u8 *mac) { return mac != nullptr ? 1 : 0; }
u32 BMN_InitDefaultMacAddress(u8 slot, u8 *mac)
{
    if (mac == nullptr) return 1;
    // The default MAC ends in the slot number, so slot 4 gives a last byte of 4.
    const u8 fixed[6] = {0x00, 0x1B, 0x2C, 0x00, 0x00, slot};
    memcpy(mac, fixed, 6);
    return 0;
}
// The card is never a TRV900, and the user is always the super user.
BOOL ZKSYS_GetIsTrv900() { return FALSE; }
u8 ZKUser_GetUserIdentity() { return ZK_SUPER_USER; }
void ZKUser_InitUserAuthority() {}
void SSD_InitBroadcastSI() {}
// Bypassing the SI only counts a change.
zkErrCode TSP_MuxOutputBypassSI(TSInfo *) { return (zkErrCode)CountChange(); }

// These handlers are declared through FUZZWEB_NOT_SERVED, the commands this target leaves out.
FUZZWEB_NOT_SERVED(web_processBeat)
FUZZWEB_NOT_SERVED(web_processClearAllErr)
FUZZWEB_NOT_SERVED(web_processClearLogs)
FUZZWEB_NOT_SERVED(web_processDebug)
FUZZWEB_NOT_SERVED(web_processDefault)
FUZZWEB_NOT_SERVED(web_processExportEDID)
FUZZWEB_NOT_SERVED(web_processExportLogs)
FUZZWEB_NOT_SERVED(web_processExportMibs)
FUZZWEB_NOT_SERVED(web_processGetEASBoardExistStatus)
FUZZWEB_NOT_SERVED(web_processGetEASSourceInfo)
FUZZWEB_NOT_SERVED(web_processGetInputProgramStatus)
FUZZWEB_NOT_SERVED(web_processGetInputTSStatus)
FUZZWEB_NOT_SERVED(web_processGetLog)
FUZZWEB_NOT_SERVED(web_processGetModules)
FUZZWEB_NOT_SERVED(web_processGetOutputBoardInfo)
FUZZWEB_NOT_SERVED(web_processGetServiceList)
FUZZWEB_NOT_SERVED(web_processGetSubboardDetail)
FUZZWEB_NOT_SERVED(web_processGetSubboardTSInfo)
FUZZWEB_NOT_SERVED(web_processGetTSDetailStatus)
FUZZWEB_NOT_SERVED(web_processImportEDID)
FUZZWEB_NOT_SERVED(web_processReadReg)
FUZZWEB_NOT_SERVED(web_processReboot)
FUZZWEB_NOT_SERVED(web_processSetModulesAndLevel)
FUZZWEB_NOT_SERVED(web_processSetServiceEAS)
FUZZWEB_NOT_SERVED(web_processWriteReg)
FUZZWEB_NOT_SERVED(web_saveLog)
