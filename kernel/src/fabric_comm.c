// SPDX-License-Identifier: GPL-2.0
/*
 * Message interrupt: the logic signals a 196-byte message from the main
 * board, read out a byte at a time through a selector register.
 */
#include "fabric_pcm.h"

/* Reads one message and keeps it, newest first, at most COMM_MSG_MAX. */
int comm_ReadMessage(struct fab_core *c)
{
	struct comm_info *ci = &c->s_CommInfo;
	struct comm_msg *m, *oldest = NULL;
	unsigned long flags = 0;
	u32 k, v;

	m = fab_alloc_atomic(sizeof(*m));
	if (!m)
		return -ENOMEM;
	for (k = 1; k <= COMM_MSG_BYTES; k++) {
		v = 0;
		REG_Write(c, COMM_REG_SELECT, k);
		REG_Read(c, COMM_REG_DATA, &v);
		m->data[k - 1] = (u8)v;
	}
	REG_Write(c, COMM_REG_ACK, 1);
	REG_Write(c, COMM_REG_ACK, 0);

	fab_lock(&ci->lock, flags);
	if (ci->count >= COMM_MSG_MAX) {
		struct comm_msg **pp = &ci->head;

		while ((*pp)->next)
			pp = &(*pp)->next;
		oldest = *pp;
		*pp = NULL;
		ci->count--;
	}
	m->next = ci->head;
	ci->head = m;
	ci->count++;
	fab_unlock(&ci->lock, flags);
	fab_free(oldest);
	return 0;
}

void comm_FreeMessages(struct fab_core *c)
{
	struct comm_info *ci = &c->s_CommInfo;
	struct comm_msg *m;
	unsigned long flags = 0;

	fab_lock(&ci->lock, flags);
	m = ci->head;
	ci->head = NULL;
	ci->count = 0;
	fab_unlock(&ci->lock, flags);
	while (m) {
		struct comm_msg *next = m->next;

		fab_free(m);
		m = next;
	}
}
