// The card of stand-ins under the web fuzz target: the modify right it
// answers and a count of the changes the commands made to it.
#pragma once

namespace fuzzweb {

void SetModifyRight(int allowed);
int ChangesMade();
void ResetChanges();

}  // namespace fuzzweb
