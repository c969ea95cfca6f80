/*
 * Moves the destination record of the TS pages between its DEST form and JSON. _web_GetOutDestInfo
 * writes each stored board with its page slot, converted name, port split and channel and bypass
 * bitmaps. web_ReadDestBoardList clears the record, then fills one entry per object element
 * through readEntry and readWords. Any failure clears the record again. The writers and readers
 * share the board and word counts, which are taken from DEST's own array sizes.
 */
#include "Web/web_dest.h"

#include <string.h>

#include "CommonModules/Log/log.h"
#include "Web/web_adapter.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_convert.h"
#include "Web/web_internal.h"

namespace {

// Counts follow the record's layout: the number of board entries in DEST and of words in each
// channel bitmap.
constexpr u32 kDestBoards = sizeof(((DEST *)nullptr)->arstDestSlotInfo) / sizeof(DEST_INFO);
constexpr u32 kDestWords = sizeof(((DEST_INFO *)nullptr)->aru32Channel) / sizeof(u32);

cJSON *wordArray(const u32 (&words)[kDestWords])
{
    cJSON *array = cJSON_CreateArray();
    for (u32 w : words) cJSON_AddItemToArray(array, cJSON_CreateNumber(w));
    return array;
}

// The numbers of a list into `words`; an element of another type leaves
// its word 0.
zkErrCode readWords(const cJSON *entry, const char *name, u32 (&words)[kDestWords])
{
    const cJSON *list = nullptr;
    bool present = false;
    zkErrCode rc = web_ReadArray(entry, name, &list, &present);
    if (rc != ZK_SUCCESS || !present) return rc;
    // An over-long list is refused before any word is written.
    if ((u32)cJSON_GetArraySize(list) > kDestWords) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s holds more than %u words.\n", __FUNCTION__, __LINE__, name,
                   (unsigned)kDestWords);
        return ZK_ERR_WEB_POST_PARAM;
    }
    u32 j = 0;
    for (const cJSON *item = list->child; item != nullptr; item = item->next, ++j) {
        // A non-number element keeps its position: [5, "x", 7] gives words 5, 0, 7, because j
        // still advances.
        if (!cJSON_IsNumber(item)) continue;
        if (!web_NumberInRange(item, 0, 0xFFFFFFFFu)) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s[%u] = %f is out of range.\n", __FUNCTION__, __LINE__, name,
                       (unsigned)j, item->valuedouble);
            return ZK_ERR_WEB_POST_PARAM;
        }
        // Words are not cleared here; the entry is zero from the caller's clearing, so an unlisted
        // or skipped word stays 0.
        words[j] = (u32)item->valuedouble;
    }
    return ZK_SUCCESS;
}

zkErrCode readEntry(const cJSON *element, bool withBypass, DEST_INFO *entry)
{
    u32 board = 0;
    bool hasBoard = false;
    // "board" is optional: without it u8Slot stays 0 from the clearing. With it, the page number
    // is mapped to the hardware slot, and an unmapped result is stored as given.
    zkErrCode rc = web_ReadU32(element, "board", 0, 0xFF, &board, &hasBoard);
    if (rc != ZK_SUCCESS) return rc;
    if (hasBoard) entry->u8Slot = Web_GetRealSlot(Web_GetHXPType(), board);
    rc = readWords(element, "channellist", entry->aru32Channel);
    // "bypasslist" is read only when the channel list succeeded and the caller asks for bypass.
    if (rc == ZK_SUCCESS && withBypass) rc = readWords(element, "bypasslist", entry->aru32BypassFlag);
    return rc;
}

}  // namespace

void _web_GetOutDestInfo(cJSON *obj, const DEST *dest)
{
    // A slot count larger than the array is capped, so the loop never reads past arstDestSlotInfo.
    const u32 count = dest->u8DestSlotNum < kDestBoards ? dest->u8DestSlotNum : kDestBoards;
    cJSON_AddNumberToObject(obj, "destboardnumber", count);
    cJSON *boards = cJSON_AddArrayToObject(obj, "destboardlist");
    const u8 chassis = Web_GetHXPType();
    for (u32 i = 0; i < count; ++i) {
        const DEST_INFO &d = dest->arstDestSlotInfo[i];
        cJSON *board = cJSON_CreateObject();
        // Maps the stored hardware slot back to the page's slot number for the current chassis
        // type.
        cJSON_AddNumberToObject(board, "board", Web_GetWebSlot(chassis, d.u8Slot));
        char name[WEB_NAME_UTF8_SIZE];
        cJSON_AddStringToObject(board, "boardname",
                                web_StringConvertToUTF8(d.aru8BoardName, sizeof d.aru8BoardName, name, sizeof name));
        const u32 ports = web_GetBoardPortNum(d.u8Slot);
        const u32 channels = web_GetOutputChannelNum(d.u8Slot);
        cJSON_AddNumberToObject(board, "portnumber", ports);
        cJSON *portList = cJSON_AddArrayToObject(board, "portlist");
        // With 0 ports the loop does not run, so the division is never by zero.
        for (u32 p = 0; p < ports; ++p) cJSON_AddItemToArray(portList, cJSON_CreateNumber(channels / ports));
        cJSON_AddNumberToObject(board, "channelnumber", channels);
        cJSON_AddItemToObject(board, "channellist", wordArray(d.aru32Channel));
        cJSON_AddItemToObject(board, "bypasslist", wordArray(d.aru32BypassFlag));
        cJSON_AddItemToArray(boards, board);
    }
}

zkErrCode web_ReadDestBoardList(const cJSON *list, bool withBypass, DEST *dest)
{
    // Cleared first, so a null list gives an empty record and success.
    memset(dest, 0, sizeof *dest);
    if (list == nullptr) return ZK_SUCCESS;
    for (const cJSON *element = list->child; element != nullptr; element = element->next) {
        // Non-object elements are skipped and take no entry.
        if (!cJSON_IsObject(element)) continue;
        // Checked before each new entry, so a list of exactly kDestBoards objects passes and one
        // more is refused.
        if (dest->u8DestSlotNum >= kDestBoards) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] destboardlist holds more than %u boards.\n", __FUNCTION__,
                       __LINE__, (unsigned)kDestBoards);
            memset(dest, 0, sizeof *dest);
            return ZK_ERR_WEB_POST_PARAM;
        }
        zkErrCode rc = readEntry(element, withBypass, &dest->arstDestSlotInfo[dest->u8DestSlotNum]);
        if (rc != ZK_SUCCESS) {
            // Clearing on any failure leaves no partly read entry behind.
            memset(dest, 0, sizeof *dest);
            return rc;
        }
        dest->u8DestSlotNum++;
    }
    return ZK_SUCCESS;
}
