/* Compiled with -m32: the header's static checks of the card's request
 * numbers run only where a pointer is 4 bytes wide. */
#include "fabric_ioctl.h"

_Static_assert(sizeof(void *) == 4, "compile this file with -m32");
_Static_assert(sizeof(struct logic_pcm_data) == 20, "record of the PCM read");

int main(void)
{
	return 0;
}
