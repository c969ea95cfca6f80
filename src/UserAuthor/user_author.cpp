#include "UserAuthor/user_author.h"

// Rights come with the chassis link; until then everything is allowed.
void ZKUser_InitUserAuthority() {}
