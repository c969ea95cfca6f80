// Stand-in for the analogue decoder's caption table until the decoder driver
// provides CC_ADV7180. It is a weak definition: the driver's own table wins as
// soon as it is linked in.
//
// Reading captions needs nothing of the decoder beyond the caption device, so
// the stand-in reads like the driver does (bytes 0 and 1 of one caption frame
// of the port's chip); resetting and programming the decoder are the driver's
// business and do nothing here.
#include "Encoder/ClosedCaption/cclist.h"
#include "ZelkorCc/cc_device.h"

namespace {

int standInReset(int) { return 0; }

int standInConfig(int) { return 1; }

int standInGetCCData(int port, u8 *cc1, u8 *cc2)
{
    if (cc1 == nullptr || cc2 == nullptr || port < 0) return -1;
    adv7180_cc_frame_st frame{};
    frame.chipIndex = (u32)port;
    if (cc_GetCCFrame(&frame) < 0 || frame.CCDataLen < 2) return -1;
    *cc1 = frame.CCData[0];
    *cc2 = frame.CCData[1];
    return 0;
}

}  // namespace

__attribute__((weak)) extern const CCGetChip CC_ADV7180 = {standInReset, standInConfig, standInGetCCData};
