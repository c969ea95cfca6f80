/*
 * Forwards web-page and agent requests to the system, user, resource, register, log, EDID and
 * export services, adding argument checks, logging and shell steps. Most functions are single
 * calls. The register path switches a UART link and turns the encoder check off and back on around
 * each module access. The factory reset runs every default step, with the parameter parts under
 * the web-copy guard, and keeps the first failure. The exports build an archive in /tmp, named
 * from a cleaned board descriptor, symlink it into the download directory and only then write its
 * relative URI; the bandwidth-test flag is the file's one piece of state.
 */
#include "Web/web_adapter.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ADDecode/edid.h"
#include "Comm/net/net.h"
#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/system.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "MNG/bmn.h"
#include "OS/zk_platform.h"
#include "Params/params_backup.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_lut.h"
#include "Web/httpd/chunk.h"

const char *web_GetErrCodeString(u32 code) { return err_GetErrCodeString(code); }

u8 Web_GetRealSlot(u32 chassisType, u32 webSlot) { return ZKSYS_UISlot2HWSlot((u8)chassisType, (u8)webSlot); }
u8 Web_GetWebSlot(u32 chassisType, u32 hardwareSlot) { return ZKSYS_HWSlot2UISlot((u8)chassisType, (u8)hardwareSlot); }

u32 Web_SetHXPType(u8 chassisType)
{
    ZKSYS_SetHxpType(chassisType);
    return 0;
}

u8 Web_GetHXPType() { return (u8)ZKSYS_GetHxpType(); }

// ---- users ----

zkErrCode web_CheckUser(const char *name, const char *passwd) { return user_CheckUser(name, passwd); }
zkErrCode web_RegistUser(const char *name, const char *passwd) { return user_AddUser(name, passwd); }
zkErrCode web_ModifyPasswd(const char *name, const char *passwd) { return user_ModifyUser(name, passwd); }
zkErrCode web_DelUser(const char *name) { return user_DelUser(name); }
zkErrCode web_ShowUser(ST_USER_INFO *table, u32 capacity, u32 *count) { return user_ShowUser(table, capacity, count); }

// ---- slot records ----

TResource_TS *Web_GetResourceHandle() { return Resource_getSelfHandle(); }

// ---- registers ----

namespace {

// Addresses at or above this go to a module's SDI receiver over the UART, and lower ones are logic
// registers. For example, 0x80000012 selects link 0 and register 0x0012, while 0x40000012 selects
// link 1 and register 0x0012.
constexpr u32 kModuleRegisterBase = 0x40000000u;

// Runs one access to the SDI receiver behind a module while this thread
// holds the modules' dialogue: 1 when the dialogue could not be had or the
// access failed.
template <typename Access>
zkErrCode moduleRegisterAccess(u32 address, Access access)
{
    // If the encoder check cannot be switched off, nothing is touched and the access reports
    // failure. Once it is off, the lines below always switch it back on, whatever the access
    // returns.
    if (Encode_SetCheckSwitch(0) != 0) return ZK_ERR_FAILURE;
    oxbin_UART_Clear();
    // Bit 31 picks the link: set means link 0, clear means link 1.
    oxbin_UART_switch((address & 0x80000000u) ? 0 : 1);
    // Only the low 16 bits reach the receiver, so bits 16 to 30 are ignored. Any nonzero result
    // from the callback counts as failure.
    int failed = access((u16)(address & 0xFFFFu));
    Encode_SetCheckSwitch(1);
    return failed != 0 ? ZK_ERR_FAILURE : ZK_SUCCESS;
}

}  // namespace

zkErrCode web_REG_Read_fortest(u32 address, u32 *value)
{
    if (value == nullptr) return ZK_ERR_PARAMS;
    if (address < kModuleRegisterBase) {
        // The logic read returns no status here, so this path always reports success.
        FPGA_REG_Read(address, value);
        return ZK_SUCCESS;
    }
    u16 read = 0;
    zkErrCode rc = moduleRegisterAccess(address, [&](u16 reg) { return oxbin_ReadGs2970Reg(reg, &read); });
    // On failure, *value keeps what the caller had and the log line shows 0.
    if (rc == ZK_SUCCESS) *value = read;
    log_printf(LOG_INFO, "SYS", "[%s:%d] read sdi reg 0x%x  value 0x%x\n", __FUNCTION__, __LINE__, address,
               rc == ZK_SUCCESS ? (u32)read : 0u);
    return rc;
}

zkErrCode web_REG_Write_fortest(u32 address, u32 value)
{
    // A nonzero result from FPGA_REG_Write becomes the generic failure code. On the receiver path
    // only the low 16 bits of value are written, but the log shows the full value.
    if (address < kModuleRegisterBase) return FPGA_REG_Write(address, value) == 0 ? ZK_SUCCESS : ZK_ERR_FAILURE;
    zkErrCode rc = moduleRegisterAccess(address, [&](u16 reg) { return oxbin_WriteGs2970Reg(reg, value & 0xFFFFu); });
    log_printf(LOG_INFO, "SYS", "[%s:%d] write sdi reg 0x%x  value 0x%x\n", __FUNCTION__, __LINE__, address, value);
    return rc;
}

void Web_ReadGs2971Reg(u32 address, u32 *value)
{
    if (value == nullptr) return;
    // This path switches to link 1 and waits 5 ms, without the encoder-check switch or the UART
    // clear. The read's status is ignored, so *value is 0 when the read leaves `read` untouched.
    oxbin_UART_switch(1);
    OS_SleepMs(5);
    u16 read = 0;
    oxbin_ReadGs2970Reg((u16)address, &read);
    *value = read;
    log_printf(LOG_INFO, "HW", "[%s:%d] ===========GS2971_REG_Read Address [%x] pu32Data[%x] ============\n",
               __FUNCTION__, __LINE__, address, *value);
}

void Web_WriteGs2971Reg(u32 address, u32 value)
{
    // Same link and pause as the read. The address and value are passed uncut, and the write's
    // result is discarded.
    oxbin_UART_switch(1);
    OS_SleepMs(5);
    oxbin_WriteGs2970Reg(address, value);
    log_printf(LOG_INFO, "HW", "[%s:%d] ===========GS2971_REG_Write Address [%x] pu32Data[%x] ============\n",
               __FUNCTION__, __LINE__, address, value);
}

// ---- the card as a whole ----

zkErrCode web_Default()
{
    // first keeps only the earliest failing step's code. Later failures are dropped, but every
    // step still runs.
    zkErrCode first = ZK_SUCCESS;
    auto keep = [&first](zkErrCode code) {
        if (first == ZK_SUCCESS && code != ZK_SUCCESS) first = code;
    };
    {
        // The defaults replace the web copies too: no edit may sit half
        // way through them.
        ParameterWebGuard guard;
        // A nonzero result from the encoder defaults becomes the generic failure code.
        keep(PARAMS_Encode_Default() == 0 ? ZK_SUCCESS : ZK_ERR_FAILURE);
        EAS_Default();
        // EAS_Default stores without telling; storing again tells.
        keep(EAS_StoreEASConfiguration());
    }
    // The TS defaults and the log-setting init report nothing, so after the guard only the
    // log-file store and DATA_Save can add a failure.
    PARAMS_TSP_Default();
    LogSetting_ParamInit();
    keep(Parameter_StoreFile(PARAM_STORE_LOG) == 0 ? ZK_SUCCESS : ZK_ERR_FAILURE);
    // DATA_Save runs last, after every default above has been set and stored.
    keep(DATA_Save() == 0 ? ZK_SUCCESS : ZK_ERR_FAILURE);
    return first;
}

// Any result other than success from the sub-board reboot becomes the generic failure code.
zkErrCode web_Reboot() { return BMN_SubBoardReboot() != ZK_SUCCESS ? ZK_ERR_FAILURE : ZK_SUCCESS; }

void Web_SetConnectService(u32 value)
{
    // Only exactly 1 starts the service; 0, 2 or any other value stops it. The shell result is not
    // checked, and the call waits one second before logging.
    ZK_Shell(value == 1 ? "/etc/init.d/dropbear start" : "/etc/init.d/dropbear stop");
    OS_Sleep(1);
    if (value == 1)
        log_printf(LOG_INFO, "WEB", "[%s:%d] Web open SSH Server!\n", __FUNCTION__, __LINE__);
    else
        log_printf(LOG_INFO, "WEB", "[%s:%d] Web close SSH Server!\n", __FUNCTION__, __LINE__);
}

void Web_GetConnectService(u32 *value)
{
    if (value == nullptr) return;
    std::string out;
    // Detection is textual: any output that contains the name counts as running.
    ZK_Shell("ps | grep dropbear | grep -v grep", &out);
    *value = out.find("dropbear") != std::string::npos ? 1 : 0;
}

void Web_EraseData()
{
    static const char kScript[] = "/zelkor_app/bin/EraseDataMtd.sh";
    // The erase is done by that script. This function only checks that the script exists, leaves a
    // flag file and runs sync so the flag reaches storage.
    if (access(ZK_Path(kScript).c_str(), F_OK) != 0) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] file [%s] is not exist\n", __FUNCTION__, __LINE__, kScript);
        return;
    }
    log_printf(LOG_INFO, "WEB", "[%s:%d] Erase the partition of data by web\n", __FUNCTION__, __LINE__);
    ZK_Shell("touch /zelkor_data/EraseDataMtd.flag");
    ZK_Shell("sync");
    OS_Sleep(1);
}

// Set to 1 by web_BindWidthTestOn and back to 0 by web_BindWidthTestOff. It is declared extern in
// the header.
u8 g_isBindWidthTest = 0;

zkErrCode web_BindWidthTestOn()
{
    // Both encoder channels, 0 and 1, are reset before the logic gets the address.
    for (u32 channel = 0; channel < 2; ++channel) Encode_Reset(channel);
    OS_Sleep(1);
    u32 ip = 0;
    // If eth0 has no address, ip stays 0, which is the same value web_BindWidthTestOff writes.
    Net_GetIpAddr("eth0", &ip);
    // Register 0x10D holds the eth0 address while the test is on.
    FPGA_REG_Write(0x10D, ip);
    g_isBindWidthTest = 1;
    return ZK_SUCCESS;
}

zkErrCode web_BindWidthTestOff()
{
    FPGA_REG_Write(0x10D, 0);
    log_printf(LOG_INFO, "WEB", "[%s:%d] Bind Width Test Stop...\n", __FUNCTION__, __LINE__);
    g_isBindWidthTest = 0;
    return ZK_SUCCESS;
}

void web_DebugPrintLUTInfo(u32 index)
{
    // Indexes 0 to 3 are printed; larger ones are ignored without a message.
    if (index < 4) TSP_DebugPrintLUTInfo((u8)index);
}

// ---- EDID ----

zkErrCode Web_ExoportEDID(char *uri) { return ADV7611_ExportEDID(uri); }
// Takes no path: it always imports from g_arcUpgradeFiledir.
zkErrCode Web_ImportEDIDFile() { return ADV7611_ImportEDID(g_arcUpgradeFiledir); }

// ---- the log ----

bool Web_IsLogLevelEnable(const char *level)
{
    // The log hooks are optional function pointers. An unset hook reads as disabled, and an unset
    // setter makes the call do nothing.
    LogIsFn fn = Log_GetLogCtrlParams()->Log_IsLevelEnable;
    return fn != nullptr && fn(level);
}

bool Web_IsLogModuleEnable(const char *module)
{
    LogIsFn fn = Log_GetLogCtrlParams()->Log_IsModuleEnable;
    return fn != nullptr && fn(module);
}

void Web_SetLogLevel(const char *level, u8 value)
{
    LogSetFn fn = Log_GetLogCtrlParams()->Log_SetLevel;
    if (fn != nullptr) fn(level, value);
}

void Web_SetLogModule(const char *module, u8 value)
{
    LogSetFn fn = Log_GetLogCtrlParams()->Log_SetModule;
    if (fn != nullptr) fn(module, value);
}

void Web_StoreLogParams() { Parameter_StoreFile(PARAM_STORE_LOG); }

zkErrCode Web_ClearLog()
{
    LogVoidFn fn = Log_GetLogCtrlParams()->Log_ClearLog;
    // Success is reported even when no clear hook is installed.
    if (fn != nullptr) fn();
    return ZK_SUCCESS;
}

// ---- exports ----

namespace {

// The card's board descriptor as a file-name part: letters, digits, '.',
// '-' and '_' kept, anything else '_', so that it can never leave a
// directory or a quoted shell word.
std::string boardFileName()
{
    // 21 zeroed bytes with at most 20 read, so the scan always stops. An empty descriptor gives an
    // empty name.
    u8 descriptor[21] = {0};
    Resource_getBoardDescriptor(Status_GetSlotID(), descriptor);
    std::string name;
    for (size_t i = 0; i < 20 && descriptor[i] != 0; ++i) {
        char c = (char)descriptor[i];
        // A '.' is kept only after the first character. For example, descriptor "../QN 21" becomes
        // "_._QN_21".
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && i > 0);
        name += keep ? c : '_';
    }
    return name;
}

// Opens, or else makes with mode 0777, a card directory.
bool makeDirectory(const char *cardDir)
{
    std::string dir = ZK_Path(cardDir);
    struct stat st;
    // A path that exists but is not a directory gives false, and no creation is tried.
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // EEXIST means the directory appeared after the stat, so it is checked again to confirm it
    // really is a directory.
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    log_printf(LOG_ERROR, "WEB", "[%s:%d] Create dir %s fail!\n", __FUNCTION__, __LINE__, cardDir);
    return false;
}

// One step of an export: a "cd DIR && ..." line on absolute card paths;
// `failure` when it does not exit with 0.
zkErrCode exportStep(zkErrCode failure, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
zkErrCode exportStep(zkErrCode failure, const char *fmt, ...)
{
    char command[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(command, sizeof command, fmt, ap);
    va_end(ap);
    // Commands of 2048 characters or more are refused with the caller's code instead of being run
    // cut short.
    if (n < 0 || (size_t)n >= sizeof command) return failure;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__, command);
    // A nonzero shell status maps to the caller's failure code, so each step can report its own
    // error.
    int status = ZK_Shell(command);
    if (status != 0) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Command : %s exit %d\n", __FUNCTION__, __LINE__, command, status);
        return failure;
    }
    return ZK_SUCCESS;
}

constexpr char kDownloadDir[] = "/zelkor_app/web/download";

}  // namespace

zkErrCode Web_ExportLogs(char *uri)
{
    if (uri == nullptr) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    // Only the syslog file is required; the other log files are not checked.
    if (access(ZK_Path(LOG_SYSLOG_FILE).c_str(), F_OK) != 0) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Can't find %s file!\n", __FUNCTION__, __LINE__, LOG_SYSLOG_FILE);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    if (!makeDirectory(kDownloadDir)) return ZK_ERR_WEB_DIRCREATFAIL;
    const std::string board = boardFileName();
    const std::string archive = "/tmp/" + board + "_log.tar.gz";
    const std::string link = std::string(kDownloadDir) + "/" + board + "_log.tar.gz";
    // The live files keep growing while they are packed: they are packed
    // from copies, taken in one step.
    static const char kCopies[] = "/tmp/weblog";

    // Runs only when that file exists, and its result is ignored. It deletes the file and its
    // suffixed variants from the save directory, so they never reach the copies or the archive.
    if (access(ZK_Path(LOG_SAVE_DIR "/zelkor.log").c_str(), F_OK) == 0)
        ZK_Shell("cd " LOG_SAVE_DIR " && rm -f ./zelkor.log*");
    // Old copies, archive and link are removed first, so a failed run leaves no old archive
    // linked. Each later step runs only while rc is success, so rc ends as the first failing
    // step's code.
    zkErrCode rc = exportStep(ZK_ERR_WEB_DIRCREATFAIL, "cd /tmp && rm -rf '%s' '%s' '%s' && mkdir '%s'", kCopies,
                              archive.c_str(), link.c_str(), kCopies);
    if (rc == ZK_SUCCESS)
        rc = exportStep(ZK_ERR_WEB_TARFAIL, "cd '%s' && cp -pR ./* '%s/'", LOG_SAVE_DIR, kCopies);
    if (rc == ZK_SUCCESS)
        rc = exportStep(ZK_ERR_WEB_TARFAIL,
                        "cd '%s' && find . -name 'log*' | xargs -r grep -l zelkor | xargs -r sed -i 's/zelkor/zelk/g'",
                        kCopies);
    if (rc == ZK_SUCCESS) rc = exportStep(ZK_ERR_WEB_TARFAIL, "cd '%s' && tar -czf '%s' ./*", kCopies, archive.c_str());
    if (rc == ZK_SUCCESS)
        rc = exportStep(ZK_ERR_FAILURE, "cd '%s' && ln -sf '%s' '%s'", kDownloadDir, archive.c_str(), link.c_str());
    // The copies are removed on every path; the archive stays for the link.
    ZK_ShellF("cd /tmp && rm -rf '%s'", kCopies);
    if (rc != ZK_SUCCESS) return rc;
    // The URI is relative to the web root: board "QN21" gives "download/QN21_log.tar.gz". snprintf
    // cuts it to WEB_URI_SIZE.
    snprintf(uri, WEB_URI_SIZE, "download/%s_log.tar.gz", board.c_str());
    return ZK_SUCCESS;
}

zkErrCode Web_ExportMIBs(char *uri)
{
    // The MIB number is the card's page slot plus 1, cut to 8 bits. Page slot 3 picks MIB4, and
    // page slot 255 wraps to 0.
    const u32 mibNumber = (u8)(Web_GetWebSlot(Web_GetHXPType(), Status_GetSlotID()) + 1);
    if (uri == nullptr) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    const std::string board = boardFileName();
    // The archive path is fixed, unlike the link name, so every MIB export writes the same /tmp
    // file.
    static const char kArchive[] = "/tmp/QN-21_MIB.tar.gz";
    static const char kWork[] = "/tmp/MIB";
    const std::string link = std::string(kDownloadDir) + "/" + board + "_MIB.tar.gz";
    if (!makeDirectory(kDownloadDir) || !makeDirectory("/tmp")) return ZK_ERR_WEB_DIRCREATFAIL;

    zkErrCode rc = exportStep(ZK_ERR_WEB_DIRCREATFAIL, "cd /tmp && rm -rf '%s' '%s' '%s' && mkdir '%s'", kWork,
                              kArchive, link.c_str(), kWork);
    if (rc == ZK_SUCCESS)
        rc = exportStep(ZK_ERR_FAILURE,
                        "cd '%s' && cp -f '/zelkor_app/bin/MIBs/QN21-QN20-MIB%u.txt' '%s/%s_MIB%u.txt'", kWork,
                        mibNumber, kWork, board.c_str(), mibNumber);
    // Run from /tmp, so the archive holds the MIB directory itself.
    if (rc == ZK_SUCCESS) rc = exportStep(ZK_ERR_WEB_TARFAIL, "cd /tmp && tar -czf '%s' MIB", kArchive);
    if (rc == ZK_SUCCESS)
        rc = exportStep(ZK_ERR_FAILURE, "cd '%s' && ln -sf '%s' '%s'", kDownloadDir, kArchive, link.c_str());
    // Unlike the log export, the work directory is left in /tmp.
    if (rc != ZK_SUCCESS) return rc;
    snprintf(uri, WEB_URI_SIZE, "download/%s_MIB.tar.gz", board.c_str());
    return ZK_SUCCESS;
}
