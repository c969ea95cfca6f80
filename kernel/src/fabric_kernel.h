/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel-only glue shared by the module's files. */
#ifndef FABRIC_KERNEL_H
#define FABRIC_KERNEL_H

#include "fabric_core.h"

extern struct fab_core logic_core;
extern unsigned int pcm_enable;
extern unsigned long pcm_phys;

bool sim_windows_enabled(void);
void __iomem *fab_map_window(phys_addr_t phys, size_t len);
void fab_unmap_window(void __iomem *window);

/* Start and stop of the PCM engine and the message interrupt. Nothing in
 * the card's start-up calls the start routines; the module's exit stops
 * whatever was started. */
int pcm_CreateTimerTask(void);
void pcm_DelTimerTask(void);
int comm_Init(void);
void comm_UnMap(void);

#endif /* FABRIC_KERNEL_H */
