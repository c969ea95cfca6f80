// Fuzz target: the web application's request hook as the HTTP server calls
// it, on any request line and any body, cut into any number of chunks, with
// the modify right given or withdrawn. Every command runs on a card of
// stand-ins (fuzz_web_stubs.cpp) in a private card root.
//
// Input: byte 0 holds the modify right (bit 0) and the number of body
// chunks (bits 1-3); the request line runs to the first '\n', the body is
// the rest.
#include <stddef.h>
#include <stdint.h>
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

std::string s_root;

struct Fixture {
    server *srv;
    connection *con;
    buffer *reply;
    Fixture()
    {
        char tmpl[] = "/tmp/zk-web-fuzz-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir == nullptr) abort();
        setenv("ZK_ROOT", dir, 1);
        std::string root(dir);
        s_root = root;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_root, ignored);
        });
        for (const char *d : {"/sim", "/tmp", "/zelkor_data", "/zelkor_data/log", "/zelkor_app",
                              "/zelkor_app/web", "/zelkor_app/web/download", "/zelkor_app/bin",
                              "/zelkor_app/bin/MIBs"})
            mkdir((root + d).c_str(), 0755);
        for (const char *f : {"/zelkor_data/log/log.txt", "/zelkor_app/bin/MIBs/QN21-QN20-MIB1.txt"}) {
            FILE *fp = fopen((root + f).c_str(), "w");
            if (fp != nullptr) {
                fputs("zelkor line\n", fp);
                fclose(fp);
            }
        }
        ZKLog_Init();
        Web_RealTimeLogInit();
        srv = server_init();
        srv->errorlog_fd = -1;
        static const char conf[] = "server.document-root = \"/\"\n";
        if (config_read_text(srv, "/fuzz.conf", conf, sizeof conf - 1) != 0 || config_set_defaults(srv) != 0) abort();
        con = connection_init(srv);
        reply = buffer_init();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture f;
    if (size == 0) return 0;
    fuzzweb::SetModifyRight(data[0] & 1);
    size_t chunks = 1 + ((data[0] >> 1) & 7);
    const char *text = reinterpret_cast<const char *>(data) + 1;
    size_t left = size - 1;
    const char *eol = static_cast<const char *>(memchr(text, '\n', left));
    size_t lineLength = eol != nullptr ? (size_t)(eol - text) : left;

    connection *con = f.con;
    connection_reset(f.srv, con);
    buffer_copy_string_len(con->request.request_line, text, lineLength);
    const char *body = eol != nullptr ? eol + 1 : text + left;
    size_t bodyLength = (size_t)(text + left - body);
    size_t step = bodyLength / chunks + 1;
    for (size_t at = 0; at < bodyLength; at += step) {
        size_t n = bodyLength - at < step ? bodyLength - at : step;
        chunkqueue_append_mem(con->request_content_queue, body + at, n);
    }
    buffer_copy_string_len(f.reply, "", 0);

    u32 code = web_ProcessData(f.reply, f.srv, con);
    // Either no command (404) or a reply of JSON in the buffer.
    if (code != 0 && code != ZK_ERR_WEB_NOTEXIST) __builtin_trap();
    if (code == 0) {
        cJSON *parsed = cJSON_Parse(f.reply->ptr != nullptr ? f.reply->ptr : "");
        if (parsed == nullptr || !cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(parsed, "code"))) __builtin_trap();
        // A refused change never reaches the card.
        const cJSON *c = cJSON_GetObjectItemCaseSensitive(parsed, "code");
        if (c->valueint == ZK_ERR_USER_NOT_MODUIFY_AUTHORITY && fuzzweb::ChangesMade() != 0) __builtin_trap();
        cJSON_Delete(parsed);
    }
    if (web_GetRevData()[0] != '\0') __builtin_trap();  // the body is freed before the hook returns
    chunkqueue_reset(con->request_content_queue);
    fuzzweb::ResetChanges();
    return 0;
}
