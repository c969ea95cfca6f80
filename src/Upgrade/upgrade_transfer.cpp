// The image pushed by the back board in packets of up to 1400 bytes.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "Encoder/Oxbin/oxbin.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"

namespace {

const char *const kModule = "UPGRADE";

struct FreeDeleter {
    void operator()(u8 *p) const { free(p); }
};

// One transfer, from its packet 0 to its last packet. Sizes are 64-bit: a
// packet count times 1400 must not wrap on the card's 32-bit words.
struct Transfer {
    std::unique_ptr<u8, FreeDeleter> p_u8Data;
    u64 capacity = 0;
    u64 u32RecLen = 0;
    u32 u32shouldRecPackIndex = 0;
    // Between packet 0 and the last packet, unless the time-out came first.
    bool active = false;
    u64 lastPacketUs = 0;

    void drop()
    {
        p_u8Data.reset();
        capacity = 0;
        u32RecLen = 0;
    }
};

// The server thread receives; the watchdog ends a transfer that stalled.
std::mutex s_mutex;
Transfer s_transfer;
std::once_flag s_watchdogStarted;

constexpr u32 kWatchdogPeriodS = 1;

void *transferWatchdog(void *)
{
    for (;;) {
        OS_Sleep(kWatchdogPeriodS);
        std::lock_guard<std::mutex> lock(s_mutex);
        Transfer &t = s_transfer;
        if (!t.active || OS_MonotonicUs() - t.lastPacketUs < ZK_ScaleUs((u64)UPGRADE_TRANSFER_TIMEOUT_S * 1000000))
            continue;
        // The flag holds the encoders and the remux: a back board that
        // stopped sending must not keep the card off air. An installation
        // or a module upgrade that runs meanwhile holds the flag itself.
        ZK_LOG(LOG_ERROR, kModule, "##### No upgrade packet for %u s, transfer dropped at packet %u\r\n\n",
               UPGRADE_TRANSFER_TIMEOUT_S, t.u32shouldRecPackIndex);
        t.drop();
        t.active = false;
        t.u32shouldRecPackIndex = 0;
        if (!upgrade_IsInstalling() && oxbin_upgrade_flag_get() == 0) g_isUpgrading = 0;
    }
    return nullptr;
}

}  // namespace

UpgradePacket upgrade_ReceivePacket(u32 index, u32 count, const u8 *data, u32 length)
{
    if (count == 0) {
        ZK_LOG(LOG_ERROR, kModule, "##### Upgrade packet %u of a transfer of 0 packets refused\r\n\n", index);
        return UpgradePacket::Refused;
    }
    std::call_once(s_watchdogStarted, [] {
        Thread_NewDetach(transferWatchdog, nullptr, "UpgradeTransferWatchdog", __FILE__, __LINE__);
    });
    std::lock_guard<std::mutex> lock(s_mutex);
    Transfer &t = s_transfer;
    if (index == 0) {
        g_isUpgrading = 1;
        upgrade_ClearProgressError();
        ZK_LOG(LOG_INFO, kModule, "##### Receive upgrade total packet %d\r\n\n", count);
        // A new packet 0 frees what an unfinished transfer held.
        t.drop();
        t.u32shouldRecPackIndex = 0;
        t.active = true;
        const u64 want = (u64)count * IPCOMM_MAX_DATA_LEN;
        u8 *buffer = want <= UPGRADE_IMAGE_MAX_LEN ? static_cast<u8 *>(malloc((size_t)want)) : nullptr;
        if (buffer == nullptr) {
            ZK_LOG(LOG_ERROR, kModule, "##### IPCOMM UPGRADE CMD malloc fail\r\n\n");
        } else {
            t.p_u8Data.reset(buffer);
            t.capacity = want;
        }
    }
    t.lastPacketUs = OS_MonotonicUs();
    if (index == t.u32shouldRecPackIndex) {
        if (t.p_u8Data && data != nullptr && t.u32RecLen + length <= t.capacity) {
            memcpy(t.p_u8Data.get() + t.u32RecLen, data, length);
            t.u32RecLen += length;
        }
    } else {
        g_isUpgrading = 0;
        ZK_LOG(LOG_ERROR, kModule, "##### IPCOMM_SEND_UPGRADE Receive packet index error sould rec %d, rec %d\r\n\n",
               t.u32shouldRecPackIndex, index);
        t.drop();
    }
    t.u32shouldRecPackIndex += 1;
    return index == count - 1 ? UpgradePacket::Last : UpgradePacket::Taken;
}

void upgrade_FinishTransfer()
{
    std::unique_ptr<u8, FreeDeleter> image;
    u64 length = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        Transfer &t = s_transfer;
        g_isUpgrading = 0;
        ZK_LOG(LOG_INFO, kModule, "##### Receive upgrade file finish\r\n\n");
        image = std::move(t.p_u8Data);
        length = t.u32RecLen;
        t.drop();
        t.active = false;
        t.u32shouldRecPackIndex = 0;
    }
    // The installation takes a while; the watchdog must not wait for it.
    if (image) {
        upgrade_RecieveFile(image.get(), (u32)length);
        image.reset();
        upgrade_UpgradeSystem(UPGRADE_FILE);
    }
}

bool upgrade_TransferActive()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_transfer.active;
}
