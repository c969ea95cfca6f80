// Backup and restore of the card's configuration files for the chassis, and
// the factory defaults of the parameters and of the TS model.
#pragma once

#include "Common/zk_types.h"

#define TS_CONFIG_FILE "/zelkor_data/TS.config"
#define BACKUP_PARAM_FILE "/var/volatile/param.conf"
#define BACKUP_DIR "/var/volatile/"

constexpr u32 BACKUP_TS_SIZE = 2457600;
constexpr u32 BACKUP_SYS_SIZE = 102400;
constexpr u32 BACKUP_TSINDEX_SIZE = 256;

// The backup record, the content of "param.conf" in the archive.
struct ST_BACKUPPARA {
    u8 u8TsPara[BACKUP_TS_SIZE];
    u8 u8SysPara[BACKUP_SYS_SIZE];
};
static_assert(sizeof(ST_BACKUPPARA) == 2560000, "ST_BACKUPPARA is 2560000 bytes");

int PARAM_BackUpPara(ST_BACKUPPARA *record);
int PARAM_CompressBackUpPara(const ST_BACKUPPARA *record);
int PARAM_WriteParaFile(const ST_BACKUPPARA *record);

int PARAMS_Encode_Default();
void PARAMS_TSP_Default();
