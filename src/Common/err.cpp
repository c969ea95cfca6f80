#include "Common/err.h"

u32 g_enLanguage = 1;

int err_SetLanguage(u32 language)
{
    if (language > 1) return -1;
    g_enLanguage = language;
    return 0;
}

const char *err_GetErrCodeString(u32) { return nullptr; }
