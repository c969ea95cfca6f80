// SPDX-License-Identifier: GPL-2.0
/*
 * fabric_driver: the character device through which the card's application
 * reaches the programmable logic's registers and the processing-system GPIO
 * pins.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/vmalloc.h>

#include "fabric_kernel.h"
#include "fabric_pcm.h"

// LOGIC_FASYNC_SLOTS gives one notification list per device index from 0 to
// LOGIC_DEVICE_INDEX_MAX, so logic_fasync_func can use the core's current device index directly as
// the array slot.
#define LOGIC_REGION_NAME	"zynq_logic"
#define LOGIC_DEVICE_NAME	"zelkor_zynq_dev"
#define LOGIC_FASYNC_SLOTS	(LOGIC_DEVICE_INDEX_MAX + 1)

/* The HP port write channels the logic's DMA uses: four words set to 1. */
static const u32 hp_port_offsets[] = { 0x14, 0x1014, 0x2014, 0x3014 };

// The default 0xFFF9 has FAB_MSG_ERR (0x0001) set and FAB_MSG_INFO (0x0004) clear, so FAB_ERR
// prints and FAB_INFO stays silent until the parameter is changed. It is writable at run time, and
// each macro re-reads it with READ_ONCE.
unsigned int msg_lvl = 0xFFF9;
module_param(msg_lvl, uint, 0644);
MODULE_PARM_DESC(msg_lvl,
	"Message filter: 0x0001 Show Error message, 0x0004 Show Driver information message, "
	"0x0010 Show Command, 0x0020 Show Message, "
	"0x0100 Show Start/end message of Kernel called function, "
	"0x0200 Show Start/end message of API function, "
	"0x0400 Show Start/end message of driver function, "
	"0x0800 Show Start/end message of IRQ function, "
	"0x1000 Show Register write and read, 0x2000 Show Message from mainboard, "
	"0x4000 Show PCM capture, 0x8000 Show GPIO funciton");

// Read only when pcm_CreateTimerTask hands it to pcm_Init; bit n sets the enable of audio channel
// n. Changing it later has no effect on an engine that is already running.
unsigned int pcm_enable;
module_param(pcm_enable, uint, 0644);
MODULE_PARM_DESC(pcm_enable, "PCM channel enable mask, bit n = audio channel n");

// The engine increments these counters through the pointer that Reg_Map gives to fab_core_init.
// Each array is exported read-only with a fixed size, so user space can watch per-channel counts
// under the listed parameter names.
static struct pcm_stats pcm_statistics;
#define PCM_STAT_PARAM(name, member, desc)					\
	module_param_array_named(name, pcm_statistics.member, int, NULL, 0444); \
	MODULE_PARM_DESC(name, desc)
PCM_STAT_PARAM(pcm_buffer_frame_count, buffer_frame_count, "Frames waiting per audio channel");
PCM_STAT_PARAM(pcm_app_read_count, app_read_count, "Frames read per audio channel");
PCM_STAT_PARAM(pcm_create_lock_count, create_lock_count, "Queue locks created per audio channel");
PCM_STAT_PARAM(pcm_lostlock_continue_count, lostlock_continue_count, "Consecutive missed queue locks");
PCM_STAT_PARAM(pcm_event_count, event_count, "Reader wake-ups per audio channel");
PCM_STAT_PARAM(pcm_pong_count, pong_count, "Pong blocks per PCM channel");
PCM_STAT_PARAM(pcm_ping_count, ping_count, "Ping blocks per PCM channel");
PCM_STAT_PARAM(pcm_lost_lock_count, lost_lock_count, "Missed queue locks per audio channel");
PCM_STAT_PARAM(pcm_int_count, int_count, "Capture interrupts per PCM channel");

/* Where the card has its windows; a test on a PC backs them with memory. */
static int major = 242;
// logic_driver_init accepts only 1 to (1 << (32 - MINORBITS)) - 1. With the kernel's 20 minor
// bits, that is majors 1 through 4095.
module_param(major, int, 0444);
MODULE_PARM_DESC(major, "Character device major number");

// card_address_refused compares against these four default values. Without sim_windows on a
// non-ARM build, loading fails while any checked window still holds one of them.
static unsigned long logic_phys = 0x43C00000;
module_param(logic_phys, ulong, 0444);
MODULE_PARM_DESC(logic_phys, "Physical address of the logic register window");

static unsigned long gpio_phys = 0xE000A000;
module_param(gpio_phys, ulong, 0444);
MODULE_PARM_DESC(gpio_phys, "Physical address of the GPIO controller");

static unsigned long hp_phys = 0xF8008000;
module_param(hp_phys, ulong, 0444);
MODULE_PARM_DESC(hp_phys, "Physical address of the HP port control block");

// Not static because the engine file maps the PCM DMA area from it.
unsigned long pcm_phys = 0x16000000;
module_param(pcm_phys, ulong, 0444);
MODULE_PARM_DESC(pcm_phys, "Physical address of the PCM DMA area");

// Read-only after load, because fab_map_window and fab_unmap_window both branch on it. A window
// must be freed the same way it was obtained: vfree for vzalloc memory, iounmap for ioremap.
static bool sim_windows;
module_param(sim_windows, bool, 0444);
MODULE_PARM_DESC(sim_windows, "Back every window with memory instead of the card's addresses");

struct fab_core logic_core;
static struct cdev *global_devp;
static struct class *cdevclass;
static struct device *logic_device;
static struct fasync_struct *logic_fasync[LOGIC_FASYNC_SLOTS];
static void __iomem *hp_block;

bool sim_windows_enabled(void)
{
	return sim_windows;
}

// Returns NULL on failure in either mode. In sim mode the window is zero-filled memory of the same
// length.
void __iomem *fab_map_window(phys_addr_t phys, size_t len)
{
	if (sim_windows)
		return (void __force __iomem *)vzalloc(len);
	return ioremap(phys, len);
}

void fab_unmap_window(void __iomem *window)
{
	// Accepting NULL lets the error paths and Reg_UnMap call this without checking first.
	if (!window)
		return;
	if (sim_windows)
		vfree((void __force *)window);
	else
		iounmap(window);
}

/* A card address is only meaningful on the card's own processor. */
static bool card_address_refused(unsigned long phys)
{
	if (sim_windows || IS_ENABLED(CONFIG_ARM))
		return false;
	// Only these exact values are refused, and each is checked for any of the three windows
	// Reg_Map maps. Any other address is passed on to ioremap.
	return phys == 0x43C00000 || phys == 0xE000A000 ||
	       phys == 0xF8008000 || phys == 0x16000000;
}

static ssize_t logic_read(struct file *filp, char __user *buf, size_t count,
			  loff_t *ppos)
{
	FAB_INFO(FAB_CAT_IOCTL, "%s :%s!\n", FAB_SRC, __func__);
	// Always reports end of file. The device is only used through ioctl.
	return 0;
}

static ssize_t logic_write(struct file *filp, const char __user *buf,
			   size_t count, loff_t *ppos)
{
	FAB_INFO(FAB_CAT_IOCTL, "%s :%s!\n", FAB_SRC, __func__);
	// Claims the whole buffer was written but keeps none of it.
	return count;
}

static long logic_api_ioctl(struct file *filp, unsigned int cmd,
			    unsigned long arg)
{
	// The open file itself is the owner token, so SPI ownership belongs to one open file and not
	// to a process.
	return logic_api_command(&logic_core, filp, cmd, arg);
}

static int logic_open_func(struct inode *inode, struct file *filp)
{
	FAB_INFO(FAB_CAT_IOCTL, "%s :%s!\n", FAB_SRC, __func__);
	return 0;
}

static int logic_fasync_func(int fd, struct file *filp, int mode)
{
	// The entry goes on the slot of the index that is current at the time of the call.
	// logic_release therefore sweeps every slot.
	u32 index = READ_ONCE(logic_core.g_logic_device_index);

	FAB_INFO(FAB_CAT_IOCTL, "%s :%s index [%d]!\n", FAB_SRC, __func__, index);
	return fasync_helper(fd, filp, mode, &logic_fasync[index]);
}

static int logic_release(struct inode *inode, struct file *filp)
{
	unsigned int i;

	/* The device index may have moved since the file asked for
	 * notification: leave no stale entry on any slot. */
	for (i = 0; i < LOGIC_FASYNC_SLOTS; i++)
		fasync_helper(-1, filp, 0, &logic_fasync[i]);
	// Drops SPI ownership if this file still holds it, so a closed file cannot keep the path
	// locked.
	logic_spi_release_owner(&logic_core, filp);
	FAB_INFO(FAB_CAT_IOCTL, "%s :%s!\n", FAB_SRC, __func__);
	return 0;
}

static const struct file_operations global_logic_fops = {
	.owner = THIS_MODULE,
	.read = logic_read,
	.write = logic_write,
	.unlocked_ioctl = logic_api_ioctl,
	.open = logic_open_func,
	.release = logic_release,
	.fasync = logic_fasync_func,
};

static int Reg_Map(void)
{
	void __iomem *logic, *gpio;
	size_t i;

	// The check runs before any mapping, so a refused load leaves nothing to undo.
	if (card_address_refused(logic_phys) || card_address_refused(gpio_phys) ||
	    card_address_refused(hp_phys)) {
		FAB_ERR(FAB_CAT_MAP, "The card's windows exist only on the card: load with sim_windows=1.\n");
		return -ENODEV;
	}

	// Each later failure unmaps, in reverse order, every window mapped before it.
	logic = fab_map_window(logic_phys, FAB_LOGIC_WINDOW_BYTES);
	if (!logic) {
		FAB_ERR(FAB_CAT_MAP, "Can't map the memory to register space.\n");
		return -ENOMEM;
	}
	FAB_INFO(FAB_CAT_MAP, "s_pLogicAddress is 0x%x => 0x%x\n",
		 (unsigned int)logic_phys, (unsigned int)(uintptr_t)logic);

	gpio = fab_map_window(gpio_phys, FAB_GPIO_WINDOW_BYTES);
	if (!gpio) {
		FAB_ERR(FAB_CAT_MAP, "Can't map the memory to gpio space.\n");
		fab_unmap_window(logic);
		return -ENOMEM;
	}
	FAB_INFO(FAB_CAT_MAP, "s_pGPIOAddress is 0x%x ==> 0x%x \n",
		 (unsigned int)gpio_phys, (unsigned int)(uintptr_t)gpio);

	/* Needed once at start; the block is not used afterwards. */
	hp_block = fab_map_window(hp_phys, FAB_HP_BLOCK_BYTES);
	if (!hp_block) {
		FAB_ERR(FAB_CAT_MAP, "Can't map the memory to HP port space.\n");
		fab_unmap_window(gpio);
		fab_unmap_window(logic);
		return -ENOMEM;
	}
	// Each of the four HP port offsets receives the value 1, all within the 20480-byte block.
	for (i = 0; i < ARRAY_SIZE(hp_port_offsets); i++)
		writel(1, (u8 __iomem *)hp_block + hp_port_offsets[i]);
	fab_unmap_window(hp_block);
	hp_block = NULL;

	// The core receives its windows last, once all mapping has succeeded.
	fab_core_init(&logic_core, logic, gpio, &pcm_statistics);
	return 0;
}

static void Reg_UnMap(void)
{
	// The window pointers are read from the core before fab_core_destroy runs, and the windows are
	// unmapped only after it returns.
	void __iomem *logic = logic_core.s_pLogicAddress;
	void __iomem *gpio = logic_core.s_pGPIOAddress;

	fab_core_destroy(&logic_core);
	fab_unmap_window(gpio);
	fab_unmap_window(logic);
}

static int __init logic_driver_init(void)
{
	dev_t devno;
	int ret;

	printk(KERN_ALERT "[%s]:%s!\n", FAB_SRC, "logic_driver_init");

	/* The windows come first: once the node exists, any opener may
	 * reach them. */
	ret = Reg_Map();
	// Mapping failures return directly because nothing else has been set up yet.
	if (ret)
		return ret;

	if (major <= 0 || major >= (1 << (32 - MINORBITS))) {
		ret = -EINVAL;
		goto err_unmap;
	}
	devno = MKDEV(major, 0);
	ret = register_chrdev_region(devno, 1, LOGIC_REGION_NAME);
	if (ret) {
		printk(KERN_EMERG "zynq_logic:### ASSERT FAILED ### : Driver Version(%s) : %s(%i):%s\n",
		       FAB_DRIVER_VERSION, FAB_SRC, __LINE__, __func__);
		goto err_unmap;
	}

	global_devp = cdev_alloc();
	if (!global_devp) {
		ret = -ENOMEM;
		goto err_region;
	}
	global_devp->owner = THIS_MODULE;
	global_devp->ops = &global_logic_fops;
	ret = cdev_add(global_devp, devno, 1);
	if (ret) {
		FAB_ERR(FAB_CAT_MAP, "Error %d adding dma-%d\n", ret, 0);
		// A cdev from cdev_alloc that cdev_add rejected is released through its kobject, not with
		// cdev_del.
		kobject_put(&global_devp->kobj);
		goto err_region;
	}

	cdevclass = class_create(THIS_MODULE, LOGIC_DEVICE_NAME);
	if (IS_ERR(cdevclass)) {
		ret = PTR_ERR(cdevclass);
		goto err_cdev;
	}

	logic_device = device_create(cdevclass, NULL, devno, NULL, LOGIC_DEVICE_NAME);
	if (IS_ERR(logic_device)) {
		ret = PTR_ERR(logic_device);
		goto err_class;
	}
	return 0;

// The labels undo the steps in reverse order. Each failure jumps to the label that releases
// everything set up before it.
err_class:
	class_destroy(cdevclass);
err_cdev:
	cdev_del(global_devp);
err_region:
	unregister_chrdev_region(devno, 1);
err_unmap:
	Reg_UnMap();
	return ret;
}

static void __exit logic_driver_exit(void)
{
	dev_t devno = MKDEV(major, 0);

	// The node and region go first, so no new file can open. Both stop routines return at once if
	// their part was never started. They run before Reg_UnMap so their handlers stop before the
	// register windows go away.
	device_destroy(cdevclass, devno);
	class_destroy(cdevclass);
	cdev_del(global_devp);
	unregister_chrdev_region(devno, 1);
	comm_UnMap();
	pcm_DelTimerTask();
	Reg_UnMap();
	printk(KERN_ALERT "[%s]:%s %d Exit!\n", FAB_SRC, "logic_driver_exit", __LINE__);
}

module_init(logic_driver_init);
module_exit(logic_driver_exit);

MODULE_DESCRIPTION("zelkor logic driver");
MODULE_LICENSE("GPL v2");
