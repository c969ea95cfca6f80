/* User-space layer under the logic core, with fault injection. */
#include "fabric_port_user.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* Registrations beyond 16 descriptors are silently ignored. */
#define MAX_EVENTS 16
#define LOG_SIZE (1 << 20)

struct fab_event {
	int fd;
	unsigned long long count;
	int refs;
};

static fab_test_read_hook read_hook;
static fab_test_write_hook write_hook;
static int copy_countdown;
static int alloc_countdown;
static struct fab_event events[MAX_EVENTS];
static int n_events;

unsigned int msg_lvl = 0xFFF9;
static char log_buf[LOG_SIZE];
static size_t log_len;

u32 fab_read32(const void *addr)
{
	/* The stored word is read first and handed to the hook, which can answer differently to model
	   the logic without changing memory. */
	u32 stored = *(const volatile u32 *)addr;

	return read_hook ? read_hook(addr, stored) : stored;
}

void fab_write32(u32 value, void *addr)
{
	/* A write hook returning false drops the store, so memory keeps the old word. */
	if (!write_hook || write_hook(addr, value))
		*(volatile u32 *)addr = value;
}

void fab_memcpy_fromio(void *dst, const void *src, size_t len)
{
	memcpy(dst, src, len);
}

void fab_settle(unsigned int ns)
{
	(void)ns;
}

static bool copy_fails(const void *user)
{
	/* Addresses below 4096 fail on every call; the countdown fails only the n-th copy after it is
	   set, then sits at 0 and copies succeed again. */
	if ((uintptr_t)user < 4096)
		return true;
	if (copy_countdown > 0 && --copy_countdown == 0)
		return true;
	return false;
}

unsigned long fab_copy_from_user(void *dst, const void *src, unsigned long n)
{
	/* Returns the number of bytes not copied: n on failure, 0 on success. */
	if (copy_fails(src))
		return n;
	memcpy(dst, src, n);
	return 0;
}

unsigned long fab_copy_to_user(void *dst, const void *src, unsigned long n)
{
	if (copy_fails(dst))
		return n;
	memcpy(dst, src, n);
	return 0;
}

void *fab_alloc_atomic(size_t n)
{
	/* The countdown never drops below 1, so from that call on every allocation fails until reset;
	   e.g. 3 lets two succeed. */
	if (alloc_countdown > 0) {
		if (alloc_countdown == 1)
			return NULL;
		alloc_countdown--;
	}
	return malloc(n);
}

void *fab_zalloc(size_t n)
{
	return calloc(1, n);
}

void fab_free(const void *p)
{
	free((void *)p);
}

fab_event_t *fab_event_get(int fd)
{
	for (int i = 0; i < n_events; i++) {
		if (events[i].fd == fd) {
			/* Each get adds a reference that fab_event_put removes; an unregistered fd gives NULL. */
			events[i].refs++;
			return &events[i];
		}
	}
	return NULL;
}

void fab_event_signal(fab_event_t *ev)
{
	ev->count++;
}

void fab_event_put(fab_event_t *ev)
{
	ev->refs--;
}

bool fab_flag_try_set(unsigned long *flag)
{
	/* True only if bit 0 was clear, so just one caller wins; the acquire pairs with the release in
	   fab_flag_clear. */
	return !(__atomic_fetch_or(flag, 1UL, __ATOMIC_ACQUIRE) & 1UL);
}

void fab_flag_clear(unsigned long *flag)
{
	__atomic_fetch_and(flag, ~1UL, __ATOMIC_RELEASE);
}

void fab_port_print(const char *fmt, ...)
{
	va_list ap;
	int n;

	/* Once the buffer is full, further messages are dropped. */
	if (log_len >= LOG_SIZE - 1)
		return;
	va_start(ap, fmt);
	n = vsnprintf(log_buf + log_len, LOG_SIZE - log_len, fmt, ap);
	va_end(ap);
	if (n > 0)
		log_len = log_len + (size_t)n < LOG_SIZE ? log_len + (size_t)n : LOG_SIZE - 1;
}

void fab_test_set_hooks(fab_test_read_hook rd, fab_test_write_hook wr)
{
	read_hook = rd;
	write_hook = wr;
}

void fab_test_fail_copy_after(int n)
{
	copy_countdown = n;
}

void fab_test_fail_alloc_after(int n)
{
	alloc_countdown = n;
}

void fab_test_event_register(int fd)
{
	if (n_events < MAX_EVENTS)
		events[n_events++] = (struct fab_event){ .fd = fd };
}

static struct fab_event *find_event(int fd)
{
	for (int i = 0; i < n_events; i++)
		if (events[i].fd == fd)
			return &events[i];
	return NULL;
}

unsigned long long fab_test_event_count(int fd)
{
	struct fab_event *ev = find_event(fd);

	return ev ? ev->count : 0;
}

int fab_test_event_refs(int fd)
{
	struct fab_event *ev = find_event(fd);

	return ev ? ev->refs : 0;
}

const char *fab_test_log(void)
{
	return log_buf;
}

void fab_test_reset(void)
{
	read_hook = NULL;
	write_hook = NULL;
	copy_countdown = 0;
	alloc_countdown = 0;
	/* Resetting also forgets registered descriptors with their counts and references. */
	n_events = 0;
	log_len = 0;
	log_buf[0] = '\0';
}
