/*
 * Runs one firmware upgrade pass over the two encoder modules. modupgrade_Main starts the tool's
 * log and routes the module link's messages into it through linkLog. It then holds the module line
 * lock for the whole pass, so the UART is opened, used and closed only while this process has the
 * lock. oxbin_Upgrade unpacks the package, compares each port's current firmware version with the
 * package's and sends the firmware only where they differ; oxbin_debug_Upgrade does the same from
 * files already unpacked. Both return 0 or -1, which modupgrade_Main turns into exit status 0 or
 * 1.
 */
#include "modupgrade_flow.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"
#include "OS/line_lock.h"
#include "OS/zk_platform.h"
#include "modupgrade_log.h"

namespace modupgrade {

namespace {

// Levels and modules of the link's messages as this tool's log bits.
u32 levelBit(const char *level)
{
    // An unknown or null level name falls back to INFO, and moduleBit likewise falls back to SYS.
    static const struct {
        const char *name;
        u32 bit;
    } kLevels[] = {{"DEBUG", MLOG_DEBUG}, {"INFO", MLOG_INFO}, {"ERROR", MLOG_ERROR}, {"EMERGENCY", MLOG_EMERGENCY}};
    for (const auto &l : kLevels)
        if (level != nullptr && strcmp(level, l.name) == 0) return l.bit;
    return MLOG_INFO;
}

u32 moduleBit(const char *module)
{
    static const struct {
        const char *name;
        u32 bit;
    } kModules[] = {{"SYS", MLOG_SYS}, {"UPGRADE", MLOG_UPGRADE}, {"ENCODE", MLOG_ENCODER}, {"PARAM", MLOG_PARAMS}};
    for (const auto &m : kModules)
        if (module != nullptr && strcmp(module, m.name) == 0) return m.bit;
    return MLOG_SYS;
}

// The link's lines come without their end of line; this log writes what it is given.
void linkLog(const char *level, const char *module, const char *text)
{
    const size_t n = strlen(text);
    // For example, "sent" gets a newline added, "done" already ending in a newline stays as it is,
    // and an empty text becomes a lone newline.
    const char *eol = (n > 0 && text[n - 1] == '\n') ? "" : "\n";
    log_printf(levelBit(level), moduleBit(module), "%s%s", text, eol);
}

bool exists(const char *cardPath)
{
    struct stat st;
    // Any stat failure, not only a missing file, counts as absent, and the card path is first
    // mapped into the simulated root.
    return stat(ZK_Path(cardPath).c_str(), &st) == 0;
}

}  // namespace

void modupgrade_LinkSetup()
{
    OxbinLinkConfig config = {OXBIN_POLL_TOOL, linkLog, nullptr};
    oxbin_LinkSetup(config);
}

int oxbin_Upgrade()
{
    // Without a package the pass returns 0 before reaching the touch below, so no done marker is
    // written.
    if (!exists(OXBIN_UPGRADE_PACKAGE)) {
        MU_LOG(MLOG_INFO, MLOG_SYS, "not find vixs upgrade file: [%s]!\n", OXBIN_UPGRADE_PACKAGE);
        return 0;
    }
    int result = 0;
    // A file left by an earlier unpack must not pass for this package's.
    ZK_Shell("rm -rf " OXBIN_UPGRADE_DIR);
    const std::string tar = std::string("tar -jxvf ") + OXBIN_UPGRADE_PACKAGE + " -C /var/upgrade/";
    MU_LOG(MLOG_ERROR, MLOG_SYS, "tar commdand:[%s]!\n", tar.c_str());
    const int status = ZK_Shell(tar);
    // On a failed unpack no port is asked anything, yet the done marker below is still written.
    if (status != 0) {
        // A package that does not unpack whole sends nothing.
        MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "tar commdand failed (%d):[%s]!\n", status, tar.c_str());
        ZK_Shell("rm -rf " OXBIN_UPGRADE_DIR);
        result = -1;
    } else {
        // A failure on one port sets the result to -1, but the other port is still tried, and
        // nothing sets the result back to 0.
        for (u32 port = 0; port < 2; ++port) {
            u32 current = 0, upgrade = 0;
            if (Oxbin_GetCurFirmVersion(port, &current) != 0) {
                MU_LOG(MLOG_ERROR, MLOG_SYS, "[port%u]Get current firmware version failed!\n", port);
                result = -1;
                continue;
            }
            if (Oxbin_GetUpgradeFirmVersion(&upgrade) != 0) {
                MU_LOG(MLOG_ERROR, MLOG_SYS, "[port%u]Get upgrade firmware version failed!\n", port);
                result = -1;
                continue;
            }
            // Only equal versions are skipped, so a module newer than the package is sent the
            // package's firmware too.
            if (upgrade == current) {
                MU_LOG(MLOG_ERROR, MLOG_SYS, "[port%u]vixs version same, no need to upgrade!\n", port);
            } else {
                MU_LOG(MLOG_ERROR, MLOG_SYS, "Send file to vixs upgrade!\n");
                if (oxbin_UpgradeFirmFile(port) != 0) {
                    MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "Send upgrade file to vixs failed! \n");
                    result = -1;
                }
            }
            MU_LOG(MLOG_ERROR, MLOG_SYS, "[port%u]upgradeVer:%u, curVer:%u.\n", port, upgrade, current);
        }
    }
    const std::string touch = std::string("touch ") + OXBIN_UPGRADE_DONE;
    MU_LOG(MLOG_ERROR, MLOG_SYS, "create file to flag :[%s]!\n", touch.c_str());
    ZK_Shell(touch);
    return result;
}

int oxbin_debug_Upgrade()
{
    int result = 0;
    for (u32 port = 0; port < 2; ++port) {
        MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "[port%u]compare upgrade version ================ \r\n\n", port);
        u32 current = 0, upgrade = 0;
        if (Oxbin_GetCurFirmVersion(port, &current) != 0) {
            MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "[port%u]Get current firmware failed!\n\n", port);
            result = -1;
            continue;
        }
        // In the debug pass an unreadable package version fails the port without printing a
        // message.
        if (Oxbin_GetUpgradeFirmVersion(&upgrade) != 0) {
            result = -1;
            continue;
        }
        if (upgrade == current) {
            MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "[port%u]vixs version same, no need to upgrade!\n\n", port);
            continue;
        }
        MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "Send file to vixs upgrade!\n\n");
        if (oxbin_UpgradeFirmFile(port) != 0) {
            MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "Send upgrade file to vixs failed! \n\n");
            result = -1;
        }
    }
    return result;
}

int modupgrade_Main()
{
    log_Init(MLOG_SAVE_PATH, MLOG_SAVE_SIZE);
    modupgrade_LinkSetup();
    // hostapp talks to the same modules: wait until it is between
    // dialogues and keep it off the lines until the whole pass is over,
    // opening of the lines included (that discards what is pending).
    LineLockHold lines(ModuleLineLock());
    // Without the lock the UART is never opened and the tool exits 1.
    if (lines.Result() != 0) {
        MU_LOG(MLOG_ERROR, MLOG_UPGRADE, "module line lock %s unusable, modules left untouched\n",
               ZK_MODULE_LINE_LOCK_FILE);
        return 1;
    }
    oxbin_UART_Open();
    const int result = oxbin_Upgrade();
    // lines gives the lock back only when it leaves scope after this return, so the UART is closed
    // while the lock is still held.
    oxbin_UART_close();
    return result == 0 ? 0 : 1;
}

}  // namespace modupgrade
