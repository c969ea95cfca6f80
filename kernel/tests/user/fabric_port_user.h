/*
 * User-space stand-in for the kernel services the logic core uses, so that
 * the core's logic runs under GoogleTest. Windows are plain memory; copies,
 * allocations and event descriptors can be made to fail on demand.
 */
#ifndef FABRIC_PORT_USER_H
#define FABRIC_PORT_USER_H

#include <errno.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
typedef int64_t s64;

#define __iomem
#define __force
#ifndef __user
#define __user
#endif

#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

typedef pthread_mutex_t fab_lock_t;
#define fab_lock_init(l)	pthread_mutex_init(l, NULL)
#define fab_lock_destroy(l)	pthread_mutex_destroy(l)
#define fab_lock(l, flags)	((void)(flags), pthread_mutex_lock(l))
#define fab_unlock(l, flags)	((void)(flags), pthread_mutex_unlock(l))

/* Register words: plain memory unless a test models the logic's side. */
u32 fab_read32(const void *addr);
void fab_write32(u32 value, void *addr);
void fab_memcpy_fromio(void *dst, const void *src, size_t len);
void fab_settle(unsigned int ns);

unsigned long fab_copy_from_user(void *dst, const void *src, unsigned long n);
unsigned long fab_copy_to_user(void *dst, const void *src, unsigned long n);

void *fab_alloc_atomic(size_t n);
void *fab_zalloc(size_t n);
void fab_free(const void *p);

typedef struct fab_event fab_event_t;
fab_event_t *fab_event_get(int fd);
void fab_event_signal(fab_event_t *ev);
void fab_event_put(fab_event_t *ev);

bool fab_flag_try_set(unsigned long *flag);
void fab_flag_clear(unsigned long *flag);

void fab_port_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define FAB_PRINT_ERR(fmt, ...)		fab_port_print("<0>" fmt, ##__VA_ARGS__)
#define FAB_PRINT_INFO(fmt, ...)	fab_port_print("<6>" fmt, ##__VA_ARGS__)

/* ---- test controls ---- */

/* Models of the logic's side of a register window (NULL: plain memory). */
typedef u32 (*fab_test_read_hook)(const void *addr, u32 stored);
typedef bool (*fab_test_write_hook)(void *addr, u32 value); /* true: store */
void fab_test_set_hooks(fab_test_read_hook rd, fab_test_write_hook wr);

/* User copies fail on addresses below 4096 (as the kernel's would on an
 * unmapped page) and on the n-th copy from now (1 = the next one). */
void fab_test_fail_copy_after(int n);
/* Atomic allocations fail from the n-th from now on (0 = never). */
void fab_test_fail_alloc_after(int n);

/* Event descriptors: fds registered here count as event descriptors. */
void fab_test_event_register(int fd);
unsigned long long fab_test_event_count(int fd);
int fab_test_event_refs(int fd);

/* Everything printed since the last reset, one message after another. */
const char *fab_test_log(void);
void fab_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* FABRIC_PORT_USER_H */
