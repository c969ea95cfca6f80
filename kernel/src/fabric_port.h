/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few services the logic core needs from its host: register words,
 * locks, user copies, allocation, event descriptors and messages. In the
 * module they are the kernel's; the unit tests supply a user-space layer
 * with the same names.
 */
#ifndef FABRIC_PORT_H
#define FABRIC_PORT_H

#ifdef __KERNEL__
#include "fabric_port_kernel.h"
#else
#include "fabric_port_user.h"
#endif

#define FAB_MIN(a, b) ((a) < (b) ? (a) : (b))

#endif /* FABRIC_PORT_H */
