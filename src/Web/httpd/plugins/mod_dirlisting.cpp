// Stand-in of the card's directory-listing module. The card's pages never
// ask for listings, so the stand-in lists nothing: a directory without an
// index file stays forbidden.
#include <stdlib.h>

#include "Web/httpd/plugin.h"

namespace {

void *dirlistingInit()
{
    return calloc(1, sizeof(plugin_data));
}

handler_t dirlistingFree(server *srv, void *p_d)
{
    (void)srv;
    free(p_d);
    return HANDLER_GO_ON;
}

}  // namespace

extern "C" int mod_dirlisting_plugin_init(plugin *p)
{
    p->version = HTTPD_PLUGIN_VERSION;
    p->name = buffer_init_string("dirlisting");
    p->init = dirlistingInit;
    p->cleanup = dirlistingFree;
    return 0;
}
