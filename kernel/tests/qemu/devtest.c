/*
 * Runs inside the qemu guest against "/dev/zelkor_zynq_dev" as the card's
 * application would, and prints one "ok - ..." or "FAIL - ..." line per
 * check.
 *
 *   devtest            module loaded with memory-backed windows
 *   devtest offsets L G H   module mapped onto reserved guest RAM at L
 *                      (logic), G (GPIO) and H (HP ports): checks the byte
 *                      offsets through /dev/mem
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "fabric_ioctl.h"

/* Every test opens this node; each open counts as a separate owner for the SPI lock checks. */
#define NODE "/dev/zelkor_zynq_dev"

/* Counts failed checks; main turns any nonzero count into exit status 1. */
static int failures;

static void check(int ok, const char *what, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

#include <stdarg.h>
/* The detail format and its arguments are printed only on failure, after the "FAIL - what: "
   prefix. */
static void check(int ok, const char *what, const char *fmt, ...)
{
	va_list ap;

	if (ok) {
		printf("ok - %s\n", what);
		return;
	}
	failures++;
	printf("FAIL - %s: ", what);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

/* ioctl result as 0 or -errno */
static int call(int fd, unsigned long cmd, void *arg)
{
	/* ioctl reports failure as -1 with errno set, so the result is folded to -errno and checks can
	   compare directly with -EINVAL, -EFAULT and the like. */
	return ioctl(fd, cmd, arg) == 0 ? 0 : -errno;
}

static int set_reg(int fd, uint32_t index, uint32_t value)
{
	/* The record carries only the index and a pointer to the caller's value; the driver copies the
	   value through that pointer in whichever direction the command needs. */
	struct logic_reg_info info = { index, &value };

	return call(fd, LOGIC_API_SET_REG, &info);
}

static int get_reg(int fd, uint32_t index, uint32_t *value)
{
	struct logic_reg_info info = { index, value };

	return call(fd, LOGIC_API_GET_REG, &info);
}

static int spi(int fd, uint32_t index, uint32_t lock)
{
	struct logic_spi_lock_info info = { index, lock };

	return call(fd, LOGIC_GET_SPI_LOCK, &info);
}

static int set_gpio(int fd, uint32_t type, uint32_t pin, uint32_t value)
{
	struct logic_gpio_info info = { type, pin, &value };

	return call(fd, LOGIC_API_SET_GPIO, &info);
}

static void test_registers(int fd)
{
	/* The indexes cover both ends of the 65536-slot window, the slots around 288 (the SPI select
	   register read back in test_spi_lock) and a spot in the middle. */
	static const uint32_t idx[] = { 0, 1, 2, 287, 288, 289, 4095, 65534, 65535 };
	const size_t n = sizeof(idx) / sizeof(idx[0]);
	uint32_t v;
	size_t i;
	int bad = 0;

	/* All writes happen before any read, and each value encodes its index, so a write landing in
	   another slot shows up as a wrong value on that slot. */
	for (i = 0; i < n; i++)
		bad |= set_reg(fd, idx[i], 0xA5000000u + idx[i]) != 0;
	for (i = 0; i < n; i++) {
		v = 0;
		if (get_reg(fd, idx[i], &v) || v != 0xA5000000u + idx[i]) {
			bad = 1;
			printf("# register %u reads 0x%x\n", idx[i], v);
		}
	}
	check(!bad, "registers read back what was written, without crosstalk", "see above");

	/* v is primed with a sentinel so a refused get that still copied something would be caught. */
	v = 0x1234;
	check(set_reg(fd, 65536, 1) == -EINVAL, "set of index 65536 is EINVAL", "other result");
	check(get_reg(fd, 65536, &v) == -EINVAL && v == 0x1234,
	      "get of index 65536 is EINVAL and copies nothing", "v=0x%x", v);
	check(get_reg(fd, 0xFFFFFFFFu, &v) == -EINVAL, "get of index 0xFFFFFFFF is EINVAL",
	      "other result");
}

static void test_bad_pointers(int fd)
{
	/* A value pointer of 8 lies in the unmapped first page, so the kernel's copy through it
	   faults. */
	struct logic_reg_info info = { 5, (uint32_t *)8 };
	uint32_t v = 0;
	int r;

	/* Register 5 is primed first so a failed set that still wrote would change it. */
	set_reg(fd, 5, 0x55);
	r = call(fd, LOGIC_API_GET_REG, NULL);
	check(r == -EFAULT, "get with a null record is EFAULT", "%d", r);
	r = call(fd, LOGIC_API_GET_REG, &info);
	check(r == -EFAULT, "get into a bad value pointer is EFAULT", "%d", r);
	r = call(fd, LOGIC_API_SET_REG, &info);
	check(r == -EFAULT, "set from a bad value pointer is EFAULT", "%d", r);
	get_reg(fd, 5, &v);
	check(v == 0x55, "a failed set writes nothing", "register 5 = 0x%x", v);
	/* The record address lies in the top half of the 64-bit address space, which the user-copy
	   checks refuse. */
	r = call(fd, LOGIC_API_SET_REG, (void *)(uintptr_t)0xFFFFFFFFFFFF0000ull);
	check(r == -EFAULT, "set with a kernel-space record address is EFAULT", "%d", r);
}

static void test_unknown(int fd)
{
	int dummy = 0;
	int r;

	/* A command number with the driver's magic that the driver does not handle. */
	r = call(fd, _IOW(LOGIC_IOC_MAGIC, 0x7F, int), &dummy);
	check(r == -EINVAL, "unknown command number is EINVAL", "%d", r);
	r = call(fd, 0x8008AD01u, &dummy);
	check(r == -EINVAL, "the card's 32-bit number is not a 64-bit request", "%d", r);
	/* A terminal request reaching this node must be refused rather than handled. */
	r = call(fd, TCGETS, &dummy);
	check(r == -EINVAL, "terminal request is refused", "%d", r);
}

static void test_spi_lock(void)
{
	int a = open(NODE, O_RDWR);
	int b = open(NODE, O_RDWR);
	uint32_t v = 0;
	int r;

	check(a >= 0 && b >= 0, "two opens of the node", "errno %d", errno);
	/* After the lock is taken, register 288 must hold the chosen SPI index. */
	r = spi(a, 2, 1);
	get_reg(a, 288, &v);
	check(r == 0 && v == 2, "first opener takes the SPI lock and selects its index",
	      "r=%d select=%u", r, v);
	r = spi(b, 1, 1);
	check(r == -EBUSY, "second opener gets EBUSY", "%d", r);
	r = spi(a, 1, 1);
	check(r == -EBUSY, "the owner taking it again gets EBUSY", "%d", r);
	r = spi(b, 1, 0);
	check(r == -EPERM, "the other opener cannot release it", "%d", r);
	r = spi(a, 4, 1);
	check(r == -EINVAL, "SPI index 4 is EINVAL", "%d", r);
	/* Closing the owner's descriptor must free the lock, so b can then take it with index 3. */
	close(a);
	r = spi(b, 3, 1);
	get_reg(b, 288, &v);
	check(r == 0 && v == 3, "closing the owner frees the lock", "r=%d select=%u", r, v);
	/* A release by the owner succeeds, and a second release of the now-free lock is also accepted. */
	check(spi(b, 3, 0) == 0 && spi(b, 3, 0) == 0, "release, and release of a free lock",
	      "refused");
	close(b);
}

static void test_read_write(int fd)
{
	char buf[32] = "frame";
	ssize_t n;

	n = read(fd, buf, sizeof(buf));
	check(n == 0, "read returns 0 bytes", "%zd", n);
	n = write(fd, buf, 17);
	check(n == 17, "write reports the byte count", "%zd", n);
}

static void test_misc(int fd)
{
	/* Index 4 is out of range, yet the command still returns 0. */
	struct logic_device_index di = { 4 };
	struct logic_pcm_number pn;
	struct logic_pcm_data pd;
	struct logic_pcm_capture_event ev;
	struct logic_gpio_info gi;
	/* The 77 and 9 sentinels show whether the driver really wrote 0 back or copied nothing. */
	uint32_t count = 77, len = 77, pts[2], gv = 9;
	uint8_t data[256];
	int efd, r, flags;

	check(call(fd, LOGIC_SET_DEVICE_INDEX, &di) == 0, "device index 4 still returns 0", "refused");
	di.index = 1;
	check(call(fd, LOGIC_SET_DEVICE_INDEX, &di) == 0, "device index 1", "refused");

	/* MIO pins run from 0 to 53 and a pin value must be 0 or 1, so both of these are refused
	   before anything is written. */
	check(set_gpio(fd, MIO, 54, 1) == -EINVAL, "MIO pin 54 is EINVAL", "other");
	check(set_gpio(fd, EMIO, 63, 2) == -EINVAL, "GPIO value 2 is EINVAL", "other");
	check(set_gpio(fd, EMIO, 63, 1) == 0, "EMIO pin 63 set", "refused");
	gi = (struct logic_gpio_info){ EMIO, 63, &gv };
	r = call(fd, LOGIC_API_GET_GPIO, &gi);
	/* With memory-backed windows the input bit is clear, so the answer is 0 and the sentinel 9 has
	   been overwritten. */
	check(r == 0 && gv == 0, "EMIO pin 63 reads its input bit", "r=%d v=%u", r, gv);

	pn = (struct logic_pcm_number){ 0, &count };
	r = call(fd, LOGIC_API_GET_PCM_PACKETNUM, &pn);
	check(r == 0 && count == 0, "no PCM packets while the engine is off", "r=%d n=%u", r, count);
	pd = (struct logic_pcm_data){ 0, sizeof(data), &len, data, pts };
	r = call(fd, LOGIC_API_GET_PCM, &pd);
	check(r == 0 && len == 0, "PCM read gives length 0 while the engine is off", "r=%d len=%u",
	      r, len);
	efd = eventfd(0, EFD_NONBLOCK);
	ev = (struct logic_pcm_capture_event){ 0, efd };
	r = call(fd, LOGIC_OPEN_PCM_CAPTURE, &ev);
	check(r == -EINVAL, "PCM event binding fails while the engine is off", "%d", r);
	/* Index 16 is one past the 16 PCM channels, so the request fails on range as well. */
	ev.index = 16;
	r = call(fd, LOGIC_OPEN_PCM_CAPTURE, &ev);
	check(r == -EINVAL, "PCM event index 16 is EINVAL", "%d", r);
	close(efd);

	/* Ask for notification on slot 1, move the device index, close: the
	 * file must leave no entry behind on any slot. */
	{
		int f = open(NODE, O_RDWR);

		/* F_SETOWN plus O_ASYNC registers this file for asynchronous notification; moving the
		   device index and then closing exercises the driver's cleanup of that registration. */
		fcntl(f, F_SETOWN, getpid());
		flags = fcntl(f, F_GETFL);
		r = fcntl(f, F_SETFL, flags | O_ASYNC);
		di.index = 2;
		call(f, LOGIC_SET_DEVICE_INDEX, &di);
		close(f);
		check(r == 0, "asynchronous notification on, index moved, closed", "%d", r);
	}
}

static int run_basic(void)
{
	int fd = open(NODE, O_RDWR);

	check(fd >= 0, "open " NODE, "errno %d", errno);
	if (fd < 0)
		return 1;
	test_registers(fd);
	test_bad_pointers(fd);
	test_unknown(fd);
	test_spi_lock();
	test_read_write(fd);
	test_misc(fd);
	close(fd);
	return 0;
}

static int mem_rd(int mem, unsigned long addr, uint32_t *v)
{
	/* On /dev/mem the file offset is the physical address, so one 4-byte pread reads one register
	   word. */
	return pread(mem, v, 4, (off_t)addr) == 4 ? 0 : -1;
}

static int mem_wr(int mem, unsigned long addr, uint32_t v)
{
	return pwrite(mem, &v, 4, (off_t)addr) == 4 ? 0 : -1;
}

static int run_offsets(unsigned long logic, unsigned long gpio, unsigned long hp)
{
	/* Each register sits at index times 16 bytes: 1 at 16, 288 at 4608, 65535 at 0xFFFF0. */
	static const uint32_t idx[] = { 1, 288, 65535 };
	int fd = open(NODE, O_RDWR);
	int mem = open("/dev/mem", O_RDWR | O_SYNC);
	uint32_t v = 0, w = 0;
	size_t i;
	int r;

	check(fd >= 0 && mem >= 0, "open the node and /dev/mem", "errno %d", errno);
	if (fd < 0 || mem < 0)
		return 1;

	for (i = 0; i < sizeof(idx) / sizeof(idx[0]); i++) {
		char what[80];

		snprintf(what, sizeof(what), "register %u is at byte %u of the window", idx[i],
			 idx[i] * 16);
		v = 0;
		r = set_reg(fd, idx[i], 0x5EED0000u | idx[i]);
		mem_rd(mem, logic + idx[i] * 16ul, &v);
		/* The word 4 bytes past the register must stay 0, which shows the driver wrote one 32-bit
		   word and not the whole slot. */
		mem_rd(mem, logic + idx[i] * 16ul + 4, &w);
		check(r == 0 && v == (0x5EED0000u | idx[i]) && w == 0, what,
		      "r=%d word=0x%x next=0x%x", r, v, w);
	}
	/* This goes the other way: byte 32 is written straight to memory and must read back through
	   the driver as register 2. */
	mem_wr(mem, logic + 2 * 16, 0xFEEDu);
	v = 0;
	check(get_reg(fd, 2, &v) == 0 && v == 0xFEEDu, "get of register 2 reads byte 32", "0x%x", v);

	/* Another user left pins 0 and 31 of bank 0 and pin 7 of bank 3 set. */
	mem_wr(mem, gpio + 0x40, 0x80000001u);
	/* Bank 0's direction word already has pin 0 set; the output-enable word is left at 0. */
	mem_wr(mem, gpio + 0x204, 0x00000001u);
	mem_wr(mem, gpio + 0x4C, 0x00000080u);
	/* Pin 5 adds 0x20: DATA_0 goes from 0x80000001 to 0x80000021, direction from 0x1 to 0x21, and
	   output enable from 0 to 0x20. */
	r = set_gpio(fd, MIO, 5, 1);
	mem_rd(mem, gpio + 0x40, &v);
	check(r == 0 && v == 0x80000021u, "MIO pin 5 sets bit 5 of DATA_0, other pins kept",
	      "r=%d 0x%x", r, v);
	mem_rd(mem, gpio + 0x204, &v);
	mem_rd(mem, gpio + 0x208, &w);
	check(v == 0x21u && w == 0x20u, "MIO pin 5 becomes an enabled output", "dirm=0x%x oen=0x%x",
	      v, w);
	/* EMIO pins 32 to 63 fall in bank 3, so pin 33 is bit 1: data goes from 0x80 to 0x82, and bank
	   3's direction word from 0 to 0x2. */
	r = set_gpio(fd, EMIO, 33, 1);
	mem_rd(mem, gpio + 0x4C, &v);
	mem_rd(mem, gpio + 0x2C4, &w);
	check(r == 0 && v == 0x82u && w == 0x2u, "EMIO pin 33 is bit 1 of bank 3",
	      "r=%d data=0x%x dirm=0x%x", r, v, w);

	/* Each of the four HP ports has its word at 0x14 within its own 0x1000-byte block; the loop
	   stops at the first word that is not 1, so i names it in the failure message. */
	for (i = 0; i < 4; i++) {
		v = 0;
		mem_rd(mem, hp + 0x14 + 0x1000 * i, &v);
		if (v != 1)
			break;
	}
	check(i == 4, "the four HP port words hold 1", "word %zu is 0x%x", i, v);
	close(mem);
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	/* Line buffering emits each result line as soon as it is complete, even when stdout is a pipe
	   or a serial console. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	/* Base 0 lets the addresses be given in hex with a 0x prefix; any other argument list runs the
	   basic checks. */
	if (argc == 5 && !strcmp(argv[1], "offsets"))
		run_offsets(strtoul(argv[2], NULL, 0), strtoul(argv[3], NULL, 0),
			    strtoul(argv[4], NULL, 0));
	else
		run_basic();
	return failures ? 1 : 0;
}
