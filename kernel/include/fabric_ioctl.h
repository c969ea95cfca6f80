/* SPDX-License-Identifier: GPL-2.0 */
/*
 * ioctl interface of the logic device "/dev/zelkor_zynq_dev".
 *
 * Shared by fabric_driver and hostapp (C and C++). Every record is a run of
 * 32-bit fields; pointer fields carry user-space addresses. The request
 * numbers encode the record size, so they are the card's numbers only where
 * a pointer is 4 bytes wide (the Zynq's 32-bit ARM build); on a 64-bit host
 * the same macros give numbers with a larger size field, which is what a
 * 64-bit kernel expects from a 64-bit program.
 */
#ifndef FABRIC_IOCTL_H
#define FABRIC_IOCTL_H

#include <linux/types.h>
#include <linux/ioctl.h>
#if !defined(__KERNEL__) && !defined(__user)
#define __user
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LOGIC_IOC_MAGIC 0xAD

/* Register n of the logic lies n * 16 bytes into its 1 MiB window. */
#define LOGIC_REG_STRIDE 16u
#define LOGIC_REG_COUNT 65536u

/* PCM engine limits the interface exposes. */
#define LOGIC_PCM_CHANNELS 16u
#define LOGIC_PCM_MAX_WANTLEN 65536u
#define LOGIC_DEVICE_INDEX_MAX 3u
#define LOGIC_SPI_INDEX_MAX 3u

typedef enum {
	MIO = 0,
	EMIO = 1,
} GPIOPinType_e;

typedef enum {
	PCM_CMD_ENABLE = 0,
	PCM_CMD_LEN = 1,
	PCM_CMD_WIDTH = 2,
	PCM_CMD_MODE = 3,
	PCM_CMD_CHANNEL = 4,
	PCM_CMD_SOURCE = 5,
	PCM_CMD_LAYOUT = 6,
	PCM_CMD_SAMPLERATE = 7,
} PCMCMDType_e;

struct logic_reg_info {
	__u32 address;		/* register word index */
	__u32 __user *value;
};

struct logic_gpio_info {
	__u32 pintype;		/* GPIOPinType_e */
	__u32 pinnumber;
	__u32 __user *value;
};

struct logic_pcm_info {
	__u32 index;
	__u32 cmdtype;		/* PCMCMDType_e */
	__u32 value;
};

struct logic_pcm_data {
	__u32 index;
	__u32 wantlen;		/* bytes the caller's buffer holds */
	__u32 __user *reallen;
	__u8 __user *data;
	__u32 __user *pts;	/* two words: bits 0..31, then bit 32 */
};

struct logic_pcm_number {
	__u32 index;
	__u32 __user *packetnum;
};

struct logic_device_index {
	__u32 index;
};

struct logic_pcm_capture_event {
	__u32 index;
	__s32 event_fd;
};

struct logic_spi_lock_info {
	__u32 index;		/* SPI selector 0..3 */
	__u32 lock;		/* 1 takes the lock, anything else releases it */
};

#define LOGIC_API_GET_REG		_IOR(LOGIC_IOC_MAGIC, 1, struct logic_reg_info)
#define LOGIC_API_SET_REG		_IOW(LOGIC_IOC_MAGIC, 2, struct logic_reg_info)
#define LOGIC_API_GET_GPIO		_IOR(LOGIC_IOC_MAGIC, 3, struct logic_gpio_info)
#define LOGIC_API_SET_GPIO		_IOW(LOGIC_IOC_MAGIC, 4, struct logic_gpio_info)
#define LOGIC_API_SET_PCM		_IOW(LOGIC_IOC_MAGIC, 5, struct logic_pcm_info)
#define LOGIC_API_GET_PCM		_IOR(LOGIC_IOC_MAGIC, 6, struct logic_pcm_data)
#define LOGIC_API_GET_PCM_PACKETNUM	_IOR(LOGIC_IOC_MAGIC, 7, struct logic_pcm_number)
#define LOGIC_SET_DEVICE_INDEX		_IOW(LOGIC_IOC_MAGIC, 8, struct logic_device_index)
#define LOGIC_OPEN_PCM_CAPTURE		_IOW(LOGIC_IOC_MAGIC, 9, struct logic_pcm_capture_event)
#define LOGIC_CLOSE_PCM_CAPTURE		_IOW(LOGIC_IOC_MAGIC, 10, struct logic_pcm_capture_event)
#define LOGIC_SEND_NOTIFY		_IOW(LOGIC_IOC_MAGIC, 11, struct logic_pcm_capture_event)
#define LOGIC_GET_SPI_LOCK		_IOW(LOGIC_IOC_MAGIC, 12, struct logic_spi_lock_info)

/*
 * On the card (pointers of 4 bytes) the numbers must be exactly the ones
 * hostapp was built with; a change of any record breaks the card at compile
 * time instead of at run time.
 */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#ifdef __cplusplus
#define LOGIC_IOCTL_ASSERT(expr, msg) static_assert(expr, msg)
#else
#define LOGIC_IOCTL_ASSERT(expr, msg) _Static_assert(expr, msg)
#endif
LOGIC_IOCTL_ASSERT(LOGIC_API_GET_REG == 0x8008AD01u, "get register request");
LOGIC_IOCTL_ASSERT(LOGIC_API_SET_REG == 0x4008AD02u, "set register request");
LOGIC_IOCTL_ASSERT(LOGIC_API_GET_GPIO == 0x800CAD03u, "get GPIO request");
LOGIC_IOCTL_ASSERT(LOGIC_API_SET_GPIO == 0x400CAD04u, "set GPIO request");
LOGIC_IOCTL_ASSERT(LOGIC_API_SET_PCM == 0x400CAD05u, "set PCM request");
LOGIC_IOCTL_ASSERT(LOGIC_API_GET_PCM == 0x8014AD06u, "get PCM request");
LOGIC_IOCTL_ASSERT(LOGIC_API_GET_PCM_PACKETNUM == 0x8008AD07u, "packet number request");
LOGIC_IOCTL_ASSERT(LOGIC_SET_DEVICE_INDEX == 0x4004AD08u, "device index request");
LOGIC_IOCTL_ASSERT(LOGIC_OPEN_PCM_CAPTURE == 0x4008AD09u, "PCM event bind request");
LOGIC_IOCTL_ASSERT(LOGIC_CLOSE_PCM_CAPTURE == 0x4008AD0Au, "PCM event close request");
LOGIC_IOCTL_ASSERT(LOGIC_SEND_NOTIFY == 0x4008AD0Bu, "PCM notify request");
LOGIC_IOCTL_ASSERT(LOGIC_GET_SPI_LOCK == 0x4008AD0Cu, "SPI lock request");
#undef LOGIC_IOCTL_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* FABRIC_IOCTL_H */
