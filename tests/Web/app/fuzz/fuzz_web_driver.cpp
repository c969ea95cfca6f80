/*
 * Builds the one card root and server connection that both web fuzz targets share, then feeds the
 * web request hook one request at a time. MakeCard makes a private temporary root, points ZK_ROOT
 * at it, creates the directories and seed files, starts the log and sets up a server, one
 * connection and a reply buffer; calls after the first return at once. Request decodes a
 * byte-prefixed request onto that connection, runs web_ProcessData and traps when the hook breaks
 * its promises. MakeCard must run before Request, which relies on s_srv, s_con and s_reply.
 */
#include "fuzz_web_driver.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CommonModules/Log/log.h"
#include "Web/httpd/chunk.h"
#include "Web/httpd/configfile.h"
#include "Web/httpd/connections.h"
#include "Web/httpd/server.h"
#include "Web/web.h"
#include "Web/web_internal.h"
#include "fuzz_web_stubs.h"

namespace {

// Kept in a global so the capture-less atexit lambda can still reach the root to remove it.
std::string s_root;
server *s_srv = nullptr;
connection *s_con = nullptr;
buffer *s_reply = nullptr;

}  // namespace

namespace fuzzweb {

void MakeCard()
{
    // Only the first call builds anything; the fuzz target calls this on every input.
    if (s_srv != nullptr) return;
    char tmpl[] = "/tmp/zk-web-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr) abort();
    // Set, overwriting any earlier value, before the log and server start.
    setenv("ZK_ROOT", dir, 1);
    std::string root(dir);
    s_root = root;
    // Removes the whole temporary tree at exit; errors are ignored.
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(s_root, ignored);
    });
    // A mkdir failure is ignored.
    for (const char *d : {"/sim", "/tmp", "/zelkor_data", "/zelkor_data/log", "/zelkor_app", "/zelkor_app/web",
                          "/zelkor_app/web/download", "/zelkor_app/bin", "/zelkor_app/bin/MIBs"})
        mkdir((root + d).c_str(), 0755);
    // Each seed file gets one line, so the log and MIB files exist and are not empty.
    for (const char *f : {"/zelkor_data/log/log.txt", "/zelkor_app/bin/MIBs/QN21-QN20-MIB1.txt"}) {
        FILE *fp = fopen((root + f).c_str(), "w");
        if (fp != nullptr) {
            fputs("zelkor line\n", fp);
            fclose(fp);
        }
    }
    ZKLog_Init();
    Web_RealTimeLogInit();
    s_srv = server_init();
    // An errorlog_fd of -1 sets the server up with no error log descriptor.
    s_srv->errorlog_fd = -1;
    static const char conf[] = "server.document-root = \"/\"\n";
    // The configuration is read from the text in memory; any failure aborts the process.
    if (config_read_text(s_srv, "/fuzz.conf", conf, sizeof conf - 1) != 0 || config_set_defaults(s_srv) != 0) abort();
    s_con = connection_init(s_srv);
    s_reply = buffer_init();
}

long Request(const uint8_t *data, size_t size, cJSON **reply)
{
    if (reply != nullptr) *reply = nullptr;
    if (size == 0) return -1;
    // Byte 0 splits into bit 0, the modify right, and bits 1-3, the chunk count 1..8: 0x07 gives
    // right 1 and 1+3 = 4 chunks.
    SetModifyRight(data[0] & 1);
    size_t chunks = 1 + ((data[0] >> 1) & 7);
    const char *text = reinterpret_cast<const char *>(data) + 1;
    size_t left = size - 1;
    const char *eol = static_cast<const char *>(memchr(text, '\n', left));
    // With no '\n' the whole rest is the request line and the body is empty.
    size_t lineLength = eol != nullptr ? (size_t)(eol - text) : left;

    connection *con = s_con;
    // The connection is reset so nothing from the previous request carries over.
    connection_reset(s_srv, con);
    buffer_copy_string_len(con->request.request_line, text, lineLength);
    const char *body = eol != nullptr ? eol + 1 : text + left;
    size_t bodyLength = (size_t)(text + left - body);
    // The +1 keeps step above zero: a 10-byte body in 4 chunks gives step 3 and pieces of 3, 3, 3
    // and 1 bytes.
    size_t step = bodyLength / chunks + 1;
    for (size_t at = 0; at < bodyLength; at += step) {
        // A chunk's length counts its terminating NUL, as the server's do.
        const std::string piece(body + at, bodyLength - at < step ? bodyLength - at : step);
        // Appends piece.size() + 1 bytes, so the NUL from c_str() is included.
        chunkqueue_append_mem(con->request_content_queue, piece.c_str(), piece.size() + 1);
    }
    // The reply buffer is emptied so the parse below sees only this request's reply.
    buffer_copy_string_len(s_reply, "", 0);
    // Counting starts from zero, so ChangesMade reflects only this request.
    ResetChanges();

    u32 code = web_ProcessData(s_reply, s_srv, con);
    // Either no command (404) or a reply of JSON in the buffer.
    if (code != 0 && code != ZK_ERR_WEB_NOTEXIST) __builtin_trap();
    long result = -1;
    if (code == 0) {
        cJSON *parsed = cJSON_Parse(s_reply->ptr != nullptr ? s_reply->ptr : "");
        const cJSON *c = cJSON_GetObjectItemCaseSensitive(parsed, "code");
        if (parsed == nullptr || !cJSON_IsNumber(c)) __builtin_trap();
        // A refused change never reaches the card.
        if (c->valueint == ZK_ERR_USER_NOT_MODUIFY_AUTHORITY && ChangesMade() != 0) __builtin_trap();
        result = c->valueint;
        // Ownership of the parsed reply moves to the caller; otherwise it is freed here.
        if (reply != nullptr)
            *reply = parsed;
        else
            cJSON_Delete(parsed);
    }
    if (web_GetRevData()[0] != '\0') __builtin_trap();  // the body is freed before the hook returns
    // The body queue is emptied for the next request on the same connection.
    chunkqueue_reset(con->request_content_queue);
    return result;
}

}  // namespace fuzzweb
