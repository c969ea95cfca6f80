/*
 * On the host build, records each slot send as one text line appended to sim/ipcomm.sent instead
 * of using a network; the server start and the back-board record only return 0. Off the host
 * build, a send with data returns 0 after the null check.
 */
#include "Comm/IPComm/IPComm.h"

// The server and the record to the back board arrive with the chassis link.
int IPServer_Start() { return 0; }
u32 IPComm_SendResToBackBoard() { return 0; }

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

u32 IPComm_SendData2Slot(u32 slot, u32 command, void *data, u32 length)
{
    if (data == nullptr) {
        log_printf(LOG_ERROR, "COMM", "[%s:%d] Input Param NULL\n", __FUNCTION__, __LINE__);
        // Null data is logged and returns 4 before anything is written.
        return 4;
    }
    if (!ZK_IsHostBuild()) return 0;
    std::string line = "slot=" + std::to_string(slot) + " cmd=" + std::to_string(command) +
                       " len=" + std::to_string(length) + " data=";
    const u8 *bytes = static_cast<const u8 *>(data);
    for (u32 i = 0; i < length; ++i) {
        char hex[3];
        // Each byte becomes two lowercase hex digits, so the bytes {0x0A, 0xFF} give "0aff".
        snprintf(hex, sizeof hex, "%02x", bytes[i]);
        line += hex;
    }
    line += "\n";
    // O_APPEND makes calls accumulate lines. A failed open or write still returns 0.
    int fd = open(ZK_Path("/sim/ipcomm.sent").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
        close(fd);
    }
    return 0;
}
