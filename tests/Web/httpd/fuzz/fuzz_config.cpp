// Fuzz target: the configuration grammar on arbitrary text, followed by the
// reading of the core keys. Texts that name includes are skipped: they would
// read other files or run commands.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzhttpd::initRoot();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find("include") != std::string::npos) return 0;
    server *srv = server_init();
    srv->errorlog_fd = -1;
    if (config_read_text(srv, "/fuzz/httpd.conf", text.data(), text.size()) == 0) config_set_defaults(srv);
    server_free(srv);
    return 0;
}
