// The web application's request hook as the HTTP server calls it, on a card
// of stand-ins in a private card root: what both web fuzz targets share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

namespace fuzzweb {

// The card root, the log and a server with one connection; once per process.
void MakeCard();

// One request: byte 0 holds the modify right (bit 0) and the number of body
// chunks (bits 1-3); the request line runs to the first '\n', the body is
// the rest. The hook's general promises are checked (a reply of JSON with a
// code, or no command; a refused change reaches nothing; the body freed).
// Returns the reply's code, or -1 when no command matched; `reply` (when
// given) takes the parsed reply, which the caller frees.
long Request(const uint8_t *data, size_t size, cJSON **reply = nullptr);

}  // namespace fuzzweb
