// The card of stand-ins under the web fuzz targets: the modify right it
// answers and a count of the changes the commands made to it.
#pragma once

#include "Common/err.h"
#include "Web/httpd/buffer.h"

namespace fuzzweb {

void SetModifyRight(int allowed);
int ChangesMade();
void ResetChanges();
// A stand-in that would change the card counts itself here; 0.
int CountChange();

}  // namespace fuzzweb

// A command of a family the target does not serve.
#define FUZZWEB_NOT_SERVED(name) \
    zkErrCode name(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
