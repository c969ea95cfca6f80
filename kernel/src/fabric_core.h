/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The logic device's core: register window, processing-system GPIO pins,
 * SPI ownership and the ioctl commands. Everything here runs in the module
 * and, over a user-space layer, in the unit tests.
 */
#ifndef FABRIC_CORE_H
#define FABRIC_CORE_H

#include "fabric_port.h"
#include "fabric_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FAB_SRC			"logic_driver"
#define FAB_DRIVER_VERSION	"0.1"

/* Windows of the card. */
#define FAB_LOGIC_WINDOW_BYTES	0x100000u
#define FAB_GPIO_WINDOW_BYTES	0x100000u
#define FAB_HP_BLOCK_BYTES	20480u

/* Zynq processing-system GPIO controller, byte offsets in its window. */
#define FAB_GPIO_DATA(bank)	(0x40u + 4u * (bank))
#define FAB_GPIO_DATA_RO(bank)	(0x60u + 4u * (bank))
#define FAB_GPIO_DIRM(bank)	(0x204u + 0x40u * (bank))
#define FAB_GPIO_OEN(bank)	(0x208u + 0x40u * (bank))
#define FAB_MIO_PINS		54u
#define FAB_EMIO_PINS		64u

/* The logic's SPI selector register. */
#define FAB_REG_SPI_SELECT	288u

/* msg_lvl bits that are tested. */
#define FAB_MSG_ERR		0x0001u
#define FAB_MSG_INFO		0x0004u

/* Message categories. */
#define FAB_CAT_MAP		1
#define FAB_CAT_IOCTL		2
#define FAB_CAT_REG		4
#define FAB_CAT_PCM		5
#define FAB_CAT_GPIO		6

extern unsigned int msg_lvl;

#define FAB_ERR(cat, fmt, ...)						\
	do {								\
		if (READ_ONCE(msg_lvl) & FAB_MSG_ERR)			\
			FAB_PRINT_ERR("zynq_logic(%d):<%d>%s(%i):" fmt,	\
				      cat, 0, __func__, __LINE__,	\
				      ##__VA_ARGS__);			\
	} while (0)

#define FAB_INFO(cat, fmt, ...)						\
	do {								\
		if (READ_ONCE(msg_lvl) & FAB_MSG_INFO)			\
			FAB_PRINT_INFO("zynq_logic(%d):<%d>%s(%i):" fmt,	\
				       cat, 2, __func__, __LINE__,	\
				       ##__VA_ARGS__);			\
	} while (0)

struct pcm_ctrl;
struct pcm_stats;
struct comm_msg;

struct comm_info {
	fab_lock_t lock;
	struct comm_msg *head;		/* newest first */
	u32 count;
};

struct fab_core {
	void __iomem *s_pLogicAddress;
	void __iomem *s_pGPIOAddress;
	fab_lock_t reg_lock;
	/* GPIO banks are shared with other pin users: changed bit by bit. */
	fab_lock_t gpio_lock;
	/* SPI path ownership: the open file that took it, or NULL. */
	struct {
		fab_lock_t guard;
		const void *owner;
	} spi_mutex;
	u32 g_logic_device_index;
	struct pcm_ctrl *g_pstPcmThreadCtrl;	/* NULL while the engine is off */
	struct pcm_stats *stats;
	unsigned long g_IsCapture;
	struct comm_info s_CommInfo;
};

void fab_core_init(struct fab_core *c, void __iomem *logic, void __iomem *gpio,
		   struct pcm_stats *stats);
void fab_core_destroy(struct fab_core *c);

int REG_Read(struct fab_core *c, u32 index, u32 *out);
int REG_Write(struct fab_core *c, u32 index, u32 value);
int REG_Modify(struct fab_core *c, u32 index, u32 mask, u32 bits);
int REG_WriteWithReadBack(struct fab_core *c, u32 index, u32 value);

int GPIO_Read_By_PinN(struct fab_core *c, u32 type, u32 pin, u32 *value);
int GPIO_Write_By_PinN(struct fab_core *c, u32 type, u32 pin, u32 value);

long logic_api_command(struct fab_core *c, const void *owner, unsigned int cmd,
		       unsigned long arg);
void logic_spi_release_owner(struct fab_core *c, const void *owner);

#ifdef __cplusplus
}
#endif

#endif /* FABRIC_CORE_H */
