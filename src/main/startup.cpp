/*
 * Brings hostapp from a bare process to a running card and then keeps its 200 ms status loop
 * going. main() calls Main_PrepareProcess before anything else; Main_StartUp then opens the log,
 * starts the SIGTERM watcher, initialises the buses and chips through Bus_Init, and starts the
 * modules and worker threads in a fixed order. It ends by sending the resource record to the back
 * board. Main_Loop then runs Main_LoopPass forever through the function table g_MainLoopOps, so a
 * test can run single passes with its own table.
 */
#include "main/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "ADDecode/ad_decode.h"
#include "Comm/IPComm/IPComm.h"
#include "Comm/Iperf3/Iperf3.h"
#include "Comm/UartComm/UartComm.h"
#include "Comm/daemon/daemon.h"
#include "Comm/parameter/parameter.h"
#include "Common/EAS/eas.h"
#include "Common/Led/led.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/i2c.h"
#include "Driver/logic_access.h"
#include "Driver/phy.h"
#include "Driver/pin_event.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/ClosedCaption/cclist.h"
#include "Encoder/Q40/q40.h"
#include "Encoder/encode/encode.h"
#include "Lib-snmp/snmp_agent.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Rtmp/rtmp.h"
#include "SIprocess/sip.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "Tsip/tsip.h"
#include "Web/web.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCcUdp/cc_udp.h"

// Each thread gets a null argument and the file and line of its call site, and is detached.
#define START_THREAD(entry, name) Thread_NewDetach(entry, nullptr, name, __FILE__, __LINE__)

void Main_PrepareProcess()
{
    // With SIGPIPE ignored, a write to a closed socket or pipe fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    // A closed standard descriptor would be handed to the next open() and
    // then written to by every printf: park /dev/null there instead.
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails only when the descriptor is not open; an open one is left alone.
        if (fcntl(fd, F_GETFD) != -1) continue;
        int nullFd = open("/dev/null", O_RDWR);
        // open() returns the lowest free descriptor, so it lands on fd itself when fd is free, and
        // is then kept. For example, with 0 and 1 closed, the first pass opens /dev/null as 0 and
        // the second as 1.
        if (nullFd >= 0 && nullFd != fd) {
            dup2(nullFd, fd);
            close(nullFd);
        }
    }
}

void Bus_Init()
{
    FPGA_Init();
    // A nonzero firmware version takes the HDMI logic set-up; zero takes the SDI one.
    if (Resource_GetFWVersion() != 0)
        FPGA_InitLogicHWVer_HDMI();
    else
        FPGA_InitLogicHWVer_SDI();
    UartComm_init();
    ZK_I2C_Init();
    ADV7180_I2C_Open();
    cc_OpenDev();
    Oxbin_ResetAll();
    // The subboard's UART is opened only after the reset and this two-second pause.
    OS_Sleep(2);
    if (Encode_GetSubboard() == SUBBOARD_Q40)
        Uart_Init();
    else
        oxbin_UART_Open();
    FPGA_InitAudioConfig();
    ad_register_all();
}

namespace {

const char kHashLine[] = "#########################################################";

void printCompileInfo(const char *boardName)
{
    log_printf(LOG_INFO, "SYS", "[%s:%d] %s\n", __FUNCTION__, __LINE__, kHashLine);
    log_printf(LOG_INFO, "SYS", "[%s:%d]          @ Board Type: %s\n", __FUNCTION__, __LINE__, boardName);
    log_printf(LOG_INFO, "SYS", "[%s:%d]          @ COMPILE TIME :%s %s @\n", __FUNCTION__, __LINE__, __DATE__,
               __TIME__);
    log_printf(LOG_INFO, "SYS", "[%s:%d] %s\n", __FUNCTION__, __LINE__, kHashLine);
}

void initPhy()
{
    PhyParams *phy = Phy_GetPhy0Params();
    // The map hook runs before the init hook; a missing hook is logged and skipped, and start-up
    // goes on.
    if (phy != nullptr && phy->Phy_Map != nullptr)
        phy->Phy_Map(phy);
    else
        log_printf(LOG_ERROR, "SYS", "[%s:%d] Phy_Map is not init\n", __FUNCTION__, __LINE__);
    if (phy != nullptr && phy->Phy_init != nullptr)
        phy->Phy_init(phy);
    else
        log_printf(LOG_ERROR, "SYS", "[%s:%d] Phy_init is not init\n", __FUNCTION__, __LINE__);
}

// Any nonzero value of the atomic counts as true.
bool isUpgrading() { return g_isUpgrading.load() != 0; }
bool backboardReady() { return g_isFirstInitBackboard.load() != 0; }

}  // namespace

void Print_CompileInfo_QN21() { printCompileInfo("KV_QN_21"); }
void Print_CompileInfo_QN20() { printCompileInfo("KV-QN-20-QN-22-QN-23"); }

void snmp_start() { Thread_NewDetach(Snmpd_Server, nullptr, "Snmpd_Server", "AD_Work", 90); }

void Main_StartUp()
{
    ZKLog_Init();
    // Started right after the log, because the watcher logs the sender; a SIGTERM that came
    // earlier waits in the pipe until this thread reads it.
    START_THREAD(Main_TermWatch, "Main_TermWatch");
    Bus_Init();
    START_THREAD(PIN_LEDRedfresh, "PIN_LEDRedfreshThread");
    // Board type 1 prints the QN21 banner; every other value prints the QN20 one.
    if (FPGA_GetBoardType() == 1)
        Print_CompileInfo_QN21();
    else
        Print_CompileInfo_QN20();
    Iperf3SoftwareInit();
    Status_Init();
    Parameter_InitAll();
    initPhy();
    Resource_Init();
    UartComm_GetTime();
    UartComm_GetSlotMap();
    UartComm_GetResource();
    UartComm_GetIpAddr(Status_GetSlotID());
    FPGA_ConfigIP();
    TSIP_InitializeParameter();
    TSP_Init();
    IPServer_Start();
    START_THREAD(Led_Control, "Led_Control");
    START_THREAD(Encode_AlarmDetection, "Encode_AlarmDetection");
    EAS_init();
    START_THREAD(task_EASProcess, "task_EASProcess");
    START_THREAD(EAS_heartbeatCheckThread, "EAS_heartbeatCheckThread");
    START_THREAD(Parameter_CtrlParamsRefresh, "Parameter_CtrlParamsRefresh");
    START_THREAD(TSIP_UniCastARPRequest_Start, "TSIP_UniCastARPRequest_Start");
    SIP_Init();
    TSP_RestoreTSMUXInfo();
    START_THREAD(cclist_timer_reset_ccChip, "cclist_timer_reset_ccChip");
    snmp_start();
    Daemon_Start();
    START_THREAD(Encode_StartCheckTask, "Encode_StartCheckTask");
    // Started only on board type 0.
    if (FPGA_GetBoardType() == 0) START_THREAD(PinInternet_TaskStart, "PinInternet_TaskStart");
    zkRtmp_TaskStart();
    START_THREAD(Send_SlotUpgradeProccessStatus, "Send_SlotUpgradeProccessStatusTimely");
    Resource_IGMPReportStart();
    Web_Start();
    // The resource record goes to the back board only after this wait for the web server.
    Web_WaitServerWorking(30);
    IPComm_SendResToBackBoard();
}

// Aggregate initialisation is positional: these entries must stay in the field order of
// MainLoopOps.
const MainLoopOps g_MainLoopOps = {
    isUpgrading,
    backboardReady,
    Encode_GetRefleshEncodeStatusFlag,
    Encode_RefleshEncodeStatus,
    Encode_RecordEncodeRateChanged,
    zkCCUDP_RecoverByUpgrade,
    zkCCUDP_StopByUpgrade,
};

void Main_LoopPass(const MainLoopOps &ops)
{
    // While an upgrade runs or the back board is not ready, every pass stops the remux. Otherwise,
    // channels 0 and 1 are refreshed when the flag is nonzero, and recoverRemux runs on every such
    // pass.
    if (!ops.isUpgrading() && ops.backboardReady()) {
        if (ops.refreshFlag() != 0) {
            for (u32 channel = 0; channel < 2; ++channel) {
                ops.refreshStatus(channel);
                ops.recordRateChanged(channel);
            }
        }
        ops.recoverRemux();
    } else {
        ops.stopRemux();
    }
}

void Main_Loop()
{
    for (;;) {
        Main_LoopPass(g_MainLoopOps);
        // 200000 µs between passes gives at most five passes a second.
        OS_SleepUs(200000);
    }
}
