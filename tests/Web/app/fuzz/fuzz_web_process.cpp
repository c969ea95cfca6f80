// Fuzz target: the web application's request hook as the HTTP server calls
// it, on any request line and any body, cut into any number of chunks, with
// the modify right given or withdrawn. The system, register, EDID and log
// commands run on a card of stand-ins (fuzz_web_stubs.cpp) in a private card
// root.
//
// Input: one request as fuzzweb::Request reads it (fuzz_web_driver.h).
#include <stddef.h>
#include <stdint.h>

#include "fuzz_web_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzweb::MakeCard();
    fuzzweb::Request(data, size);
    return 0;
}
