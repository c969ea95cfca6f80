// The channel's input source, in a file of its own: the caption code
// refers to it weakly, and its tests bring their own, so nothing else may
// share this object.
#include "Comm/parameter/parameter.h"
#include "Encoder/encode/encode.h"

u32 Encode_GetInputSrc(u32 port)
{
    u32 source = PE_INPUT_NULL;
    if (Parameter_GetInputSourceType(port, &source) != ZK_SUCCESS) return PE_INPUT_NULL;
    return source;
}
