/* SPDX-License-Identifier: GPL-2.0 */
#ifndef FABRIC_PORT_KERNEL_H
#define FABRIC_PORT_KERNEL_H

#include <linux/bitops.h>
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/eventfd.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <linux/mm.h>

/* Register and PCM queue locks are taken from interrupt work as well. */
typedef spinlock_t fab_lock_t;
/* Kernel spinlocks hold no resources, so initialising is the only setup and destroying needs no
   work. */
#define fab_lock_init(l)		spin_lock_init(l)
#define fab_lock_destroy(l)		do { } while (0)
/* The irqsave form lets a lock be shared between process context and interrupt work without
   deadlocking on the same CPU; flags must be an unsigned long lvalue in the caller, and the
   matching fab_unlock must be given the same flags. */
#define fab_lock(l, flags)		spin_lock_irqsave(l, flags)
#define fab_unlock(l, flags)		spin_unlock_irqrestore(l, flags)

static inline u32 fab_read32(const void __iomem *addr)
{
	return readl(addr);
}

static inline void fab_write32(u32 value, void __iomem *addr)
{
	writel(value, addr);
}

static inline void fab_memcpy_fromio(void *dst, const void __iomem *src,
				     size_t len)
{
	/* The logic window is I/O memory, so the copy goes through memcpy_fromio rather than a plain
	   memcpy on an __iomem pointer. */
	memcpy_fromio(dst, src, len);
}

/* The logic needs its bus access to settle before the next one starts. */
static inline void fab_settle(unsigned int ns)
{
	/* ndelay busy-waits and never sleeps, so the settle delay can be used while a spinlock is
	   held. */
	ndelay(ns);
}

#define fab_copy_from_user(dst, src, n)	copy_from_user(dst, src, n)
#define fab_copy_to_user(dst, src, n)	copy_to_user(dst, src, n)

/* Frame nodes are allocated from the capture interrupt: never sleep. */
static inline void *fab_alloc_atomic(size_t n)
{
	/* GFP_ATOMIC never sleeps but can fail under memory pressure, so every caller must handle a
	   NULL result. */
	return kmalloc(n, GFP_ATOMIC);
}

static inline void *fab_zalloc(size_t n)
{
	/* kvzalloc may sleep, so this is only for process context; the memory comes back zeroed. */
	return kvzalloc(n, GFP_KERNEL);
}

static inline void fab_free(const void *p)
{
	/* kvfree accepts memory from both kmalloc and kvzalloc, so one free routine serves both
	   allocators. */
	kvfree(p);
}

typedef struct eventfd_ctx fab_event_t;

static inline fab_event_t *fab_event_get(int fd)
{
	fab_event_t *ev = eventfd_ctx_fdget(fd);

	/* eventfd_ctx_fdget reports failure as an error pointer; mapping it to NULL lets callers test
	   for NULL alone. A successful result holds a reference until fab_event_put. */
	return IS_ERR(ev) ? NULL : ev;
}

static inline void fab_event_signal(fab_event_t *ev)
{
	eventfd_signal(ev, 1);
}

static inline void fab_event_put(fab_event_t *ev)
{
	eventfd_ctx_put(ev);
}

static inline bool fab_flag_try_set(unsigned long *flag)
{
	/* test_and_set_bit returns the old bit, so true means this caller found the flag clear and now
	   owns it; the test and set are one atomic step. */
	return !test_and_set_bit(0, flag);
}

static inline void fab_flag_clear(unsigned long *flag)
{
	clear_bit(0, flag);
}

#define FAB_PRINT_ERR(fmt, ...)		printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define FAB_PRINT_INFO(fmt, ...)	printk(KERN_INFO fmt, ##__VA_ARGS__)

#endif /* FABRIC_PORT_KERNEL_H */
