// The web application as the rest of the card sees it: its start-up, the
// hooks the HTTP server calls, and the adapters other modules share.
#pragma once

#include "Common/zk_types.h"
#include "Web/web_adapter.h"

// Prepares the web directory, hooks the live-log cache into the log module
// and starts the HTTP server's thread with the command hooks installed.
// 0, or 1 when the thread could not be started.
int Web_Start();
// Asks the server whether it serves, once a second, up to `seconds` times;
// the last answer.
int Web_WaitServerWorking(u32 seconds);

// The web's provider-name setter: forwards to Parameter_SetProviderName;
// 4 for a null name.
u32 web_SetProviderName(u32 channel, const u8 *name);
