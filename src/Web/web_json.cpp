// What every command shares: the reply object, the checks a request passes
// before its handler reads it, the readers of its members and the port and
// channel numbering of the pages.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "UserAuthor/user_author.h"
#include "Web/web_adapter.h"
#include "Web/web_internal.h"

// ---- replies ----

void _web_addToWriteBuff(cJSON *root, buffer *b)
{
    // With both arguments given, `root` is always deleted, whether or not it printed; a failed
    // print leaves the buffer empty rather than holding an earlier reply.
    if (root == nullptr || b == nullptr) return;
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (text == nullptr) {
        buffer_copy_string_len(b, "", 0);
        return;
    }
    buffer_copy_string_len(b, text, strlen(text));
    cJSON_free(text);
}

namespace {

// The reply object as cJSON's formatted print writes it, written straight
// into the write buffer: the replies every command gives are made without
// building and printing a tree.
void appendDecimal(buffer *b, u32 value)
{
    // Ten places hold any u32, whose largest value 4294967295 has ten digits; digits fill from the
    // right end, so 407 puts '7', '0', '4' at places 9, 8, 7 and the three are appended from place
    // 7.
    char digits[10];
    size_t n = 0;
    // A do-while so that zero still writes one digit, "0".
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    buffer_append_string_len(b, digits + sizeof digits - n, n);
}

// Writes `text` as a JSON string: plain bytes are appended in runs between escapes, and bytes from
// 0x80 up pass through as they are.
void appendQuoted(buffer *b, const char *text)
{
    static const char kHex[] = "0123456789abcdef";
    buffer_append_string_len(b, "\"", 1);
    const char *run = text;
    for (const char *p = text;; ++p) {
        unsigned char c = (unsigned char)*p;
        // Most bytes only extend the current run; the NUL, control bytes, the quote and the
        // backslash end it, so the run before them is flushed first.
        if (c != 0 && c >= 0x20 && c != '"' && c != '\\') continue;
        buffer_append_string_len(b, run, (size_t)(p - run));
        // The NUL is flushed like any other stopper, then ends the loop without an escape.
        if (c == 0) break;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t n = 2;
        switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case '\b': esc[1] = 'b'; break;
        case '\f': esc[1] = 'f'; break;
        case '\n': esc[1] = 'n'; break;
        case '\r': esc[1] = 'r'; break;
        case '\t': esc[1] = 't'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 0xF];
            n = 6;
        }
        buffer_append_string_len(b, esc, n);
        // The next run starts just after the escaped byte.
        run = p + 1;
    }
    buffer_append_string_len(b, "\"", 1);
}

// {"code": code, "description": text or null[, "data": data]}; takes `data` over.
void writeReply(buffer *b, u32 code, const char *description, cJSON *data)
{
    // The fixed pieces carry the newline, the indent tab and the tab after each colon, so the
    // reply has the layout of a formatted cJSON print.
    static const char kCode[] = "{\n\t\"code\":\t";
    static const char kDescription[] = ",\n\t\"description\":\t";
    static const char kData[] = ",\n\t\"data\":\t";
    buffer_copy_string_len(b, kCode, sizeof kCode - 1);
    appendDecimal(b, code);
    buffer_append_string_len(b, kDescription, sizeof kDescription - 1);
    // A null description is written as JSON null, which the success and data replies depend on.
    if (description != nullptr)
        appendQuoted(b, description);
    else
        buffer_append_string_len(b, "null", 4);
    // `data` is deleted on every path that writes it, so callers hand it over and must not use it
    // afterwards.
    if (data != nullptr) {
        buffer_append_string_len(b, kData, sizeof kData - 1);
        // An empty object is written directly as one indented pair of braces, with no print to
        // allocate.
        if (data->child == nullptr && cJSON_IsObject(data)) {
            buffer_append_string_len(b, "{\n\t}", 4);
        } else {
            // The member's own print, one level deeper: a tab after every
            // line end (strings hold their line ends escaped).
            char *text = cJSON_Print(data);
            // If the print fails, an empty object is written in its place.
            const char *run = text != nullptr ? text : "{}";
            // Each newline is copied with a tab after it, so every line after the first sits one
            // tab deeper; the text after the last newline is copied without one.
            for (const char *nl; (nl = strchr(run, '\n')) != nullptr; run = nl + 1) {
                buffer_append_string_len(b, run, (size_t)(nl + 1 - run));
                buffer_append_string_len(b, "\t", 1);
            }
            buffer_append_string_len(b, run, strlen(run));
            cJSON_free(text);
        }
        cJSON_Delete(data);
    }
    buffer_append_string_len(b, "\n}", 2);
}

// Shared exit for a null write buffer: no reply can be written, so only the returned code reports
// it.
zkErrCode noWriteBuffer(const char *function, int line)
{
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Parameter Err!\n", function, line);
    return ZK_ERR_WEB_BAD_PARAM;
}

}  // namespace

zkErrCode web_processSuccess(buffer *b)
{
    if (b == nullptr) return noWriteBuffer(__FUNCTION__, __LINE__);
    // A success reply is the code with a null description and no data member.
    writeReply(b, ZK_SUCCESS, nullptr, nullptr);
    return ZK_SUCCESS;
}

zkErrCode web_processErr(buffer *b, u32 code, const char *)
{
    if (b == nullptr) return noWriteBuffer(__FUNCTION__, __LINE__);
    // The description comes from web_GetErrCodeString for the code, not from the caller.
    writeReply(b, code, web_GetErrCodeString(code), nullptr);
    return ZK_SUCCESS;
}

zkErrCode web_ReplyData(buffer *b, cJSON *data, u32 code)
{
    if (b == nullptr) {
        // `data` is freed even on this path, so a handler never frees it, however this returns.
        cJSON_Delete(data);
        return noWriteBuffer(__FUNCTION__, __LINE__);
    }
    // Null data is replaced by an empty object, so this reply always carries a data member.
    writeReply(b, code, nullptr, data != nullptr ? data : cJSON_CreateObject());
    return ZK_SUCCESS;
}

// ---- requests ----

namespace {

zkErrCode checkToken(const cJSON *root)
{
    // Requires a string member "token" and logs its value; this function checks only its presence
    // and type.
    if (root == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] No Data.\n", __FUNCTION__, __LINE__);
        return ZK_ERR_WEB_POST_PARAM;
    }
    const cJSON *token = cJSON_GetObjectItemCaseSensitive(root, "token");
    if (!cJSON_IsString(token) || token->valuestring == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Can not find Token.\n", __FUNCTION__, __LINE__);
        return ZK_ERR_WEB_POST_PARAM;
    }
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] token = %s.\n", __FUNCTION__, __LINE__, token->valuestring);
    // The chassis type decides how hardware slots map to the slots the
    // pages show; only the two types the chassis has are taken.
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "chassistype");
    // A chassistype that is missing, not a number, fractional or outside 0..1 is ignored and the
    // request goes on; only a valid one reaches Web_SetHXPType.
    if (cJSON_IsNumber(type) && web_NumberInRange(type, 0, 1)) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] chassistype = %d.\n", __FUNCTION__, __LINE__, (int)type->valuedouble);
        Web_SetHXPType((u8)type->valuedouble);
    }
    return ZK_SUCCESS;
}

}  // namespace

zkErrCode WebRequest::Begin(buffer *b, u32 flags)
{
    // Checks run in a fixed order: modify authority first, even before the write buffer is
    // checked, then the buffer, the parse and the token.
    if ((flags & WEB_REQ_MODIFY) && ZKUser_GetUser_BoardLevel_ModifyAuthority() == 0) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] User does not have the permission to modify the subboard!\n",
                   __FUNCTION__, __LINE__);
        return ZK_ERR_USER_NOT_MODUIFY_AUTHORITY;
    }
    if (b == nullptr) return noWriteBuffer(__FUNCTION__, __LINE__);
    // A command without a body leaves m_root as it was and parses nothing.
    if (flags & WEB_REQ_NO_BODY) return ZK_SUCCESS;
    // A tree from an earlier Begin on this object is freed before the new parse replaces it.
    cJSON_Delete(m_root);
    m_root = cJSON_Parse(web_GetRevData());
    if (m_root == nullptr) {
        // At most 32 characters from where parsing stopped are logged.
        const char *where = cJSON_GetErrorPtr();
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Error before: [%.32s]\n", __FUNCTION__, __LINE__,
                   where != nullptr ? where : "");
        return ZK_ERR_WEB_POST_PARAM;
    }
    // WEB_REQ_NO_TOKEN also skips the chassistype step, which lives in checkToken.
    if (flags & WEB_REQ_NO_TOKEN) return ZK_SUCCESS;
    return checkToken(m_root);
}

bool web_NumberInRange(const cJSON *item, double lo, double hi)
{
    if (!cJSON_IsNumber(item)) return false;
    double v = item->valuedouble;
    // NaN, infinities and fractions fail before the bounds are compared: for 0..3, 2.0 passes
    // while 2.5 and 4 fail, so a later cast to the integer type stays in range.
    return isfinite(v) && v == floor(v) && v >= lo && v <= hi;
}

namespace {

// The member `name` when it has the type `isType` accepts; null otherwise.
const cJSON *member(const cJSON *obj, const char *name, cJSON_bool (*isType)(const cJSON *))
{
    // Anything but an object yields null, so readers treat a non-object container like a missing
    // member.
    if (obj == nullptr || !cJSON_IsObject(obj)) return nullptr;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, name);
    return item != nullptr && isType(item) ? item : nullptr;
}

zkErrCode absent(const char *name, bool *present)
{
    // With `present` given, the member is optional: success with *present false. Without it the
    // member is required and the request is refused.
    if (present != nullptr) {
        *present = false;
        return ZK_SUCCESS;
    }
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Can not find %s.\n", __FUNCTION__, __LINE__, name);
    return ZK_ERR_WEB_POST_PARAM;
}

zkErrCode outOfRange(const char *name, const cJSON *item)
{
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s = %f is out of range.\n", __FUNCTION__, __LINE__, name,
               item->valuedouble);
    return ZK_ERR_WEB_POST_PARAM;
}

}  // namespace

zkErrCode web_ReadU32(const cJSON *obj, const char *name, u32 lo, u32 hi, u32 *out, bool *present)
{
    // A member of the wrong type counts as absent, not as out of range: "port": "1" is treated
    // like no port at all. *out is written only on success.
    const cJSON *item = member(obj, name, cJSON_IsNumber);
    if (item == nullptr) return absent(name, present);
    if (!web_NumberInRange(item, lo, hi)) return outOfRange(name, item);
    *out = (u32)item->valuedouble;
    if (present != nullptr) *present = true;
    return ZK_SUCCESS;
}

zkErrCode web_ReadS32(const cJSON *obj, const char *name, s32 lo, s32 hi, s32 *out, bool *present)
{
    // Same rules as web_ReadU32 with signed bounds; the range check runs on the double, so the
    // cast below cannot overflow.
    const cJSON *item = member(obj, name, cJSON_IsNumber);
    if (item == nullptr) return absent(name, present);
    if (!web_NumberInRange(item, lo, hi)) return outOfRange(name, item);
    *out = (s32)item->valuedouble;
    if (present != nullptr) *present = true;
    return ZK_SUCCESS;
}

zkErrCode web_ReadString(const cJSON *obj, const char *name, const char **out, bool *present)
{
    const cJSON *item = member(obj, name, cJSON_IsString);
    // A string member whose valuestring is null counts as absent too; *out points into the tree
    // and is valid only while the tree is.
    if (item == nullptr || item->valuestring == nullptr) return absent(name, present);
    *out = item->valuestring;
    if (present != nullptr) *present = true;
    return ZK_SUCCESS;
}

zkErrCode web_ReadArray(const cJSON *obj, const char *name, const cJSON **out, bool *present)
{
    const cJSON *item = member(obj, name, cJSON_IsArray);
    if (item == nullptr) return absent(name, present);
    *out = item;
    if (present != nullptr) *present = true;
    return ZK_SUCCESS;
}

zkErrCode web_ReadObject(const cJSON *obj, const char *name, const cJSON **out, bool *present)
{
    const cJSON *item = member(obj, name, cJSON_IsObject);
    if (item == nullptr) return absent(name, present);
    *out = item;
    if (present != nullptr) *present = true;
    return ZK_SUCCESS;
}

// ---- ports and channels ----

u32 _web_GetInPortNum() { return 2; }
u32 _web_GetInChannelNum() { return 2; }
// Two ports share two channels, one each, so the real channel is port * 1 + channel: port 1,
// channel 0 is real channel 1.
u32 _web_GetInChannelNumByPort() { return _web_GetInChannelNum() / _web_GetInPortNum(); }
u32 _web_GetInRealChannel(u32 port, u32 channel) { return port * _web_GetInChannelNumByPort() + channel; }

int _web_GetInPortAndChannelByRealChannel(u32 real, u32 *port, u32 *channel)
{
    // Walks the ports, tracking each one's first real channel: for real 1, port 0 covers only 0
    // and port 1 covers 1, giving port 1, channel 0. Returns 1 when found; for real 2 and above it
    // returns 0 and leaves *port and *channel unwritten.
    u32 reached = 0;
    for (u32 p = 0; p < _web_GetInPortNum(); ++p) {
        u32 first = reached;
        reached += _web_GetInChannelNumByPort();
        if (real < reached) {
            if (port != nullptr) *port = p;
            if (channel != nullptr) *channel = real - first;
            return 1;
        }
    }
    return 0;
}

zkErrCode web_ReadRealChannel(const cJSON *element, u32 *real)
{
    u32 port = 0, channel = 0;
    // Each part is range-checked on its own, port 0..1 and channel 0..0 with the numbering above;
    // a missing member fails, since no present flag is passed.
    zkErrCode rc = web_ReadU32(element, "port", 0, _web_GetInPortNum() - 1, &port);
    if (rc == ZK_SUCCESS) rc = web_ReadU32(element, "channel", 0, _web_GetInChannelNumByPort() - 1, &channel);
    if (rc != ZK_SUCCESS) return rc;
    u32 r = _web_GetInRealChannel(port, channel);
    // The combined check also refuses a pair whose real channel lies beyond the card's channel
    // count.
    if (r >= _web_GetInChannelNum()) return ZK_ERR_WEB_POST_PARAM;
    *real = r;
    return ZK_SUCCESS;
}
