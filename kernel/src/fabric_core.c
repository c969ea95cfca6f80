// SPDX-License-Identifier: GPL-2.0
/*
 * Register window, GPIO pins, SPI ownership and ioctl dispatch of the
 * logic device.
 */
#include "fabric_core.h"
#include "fabric_pcm.h"

/* Time the logic's register bus needs after each access. */
#define FAB_REG_SETTLE_NS	1500u

void fab_core_init(struct fab_core *c, void __iomem *logic, void __iomem *gpio,
		   struct pcm_stats *stats)
{
	// Clearing the whole core first leaves the SPI owner NULL, the message list empty and the
	// device index 0; the locks are initialized after it, since the memset would wipe them.
	memset(c, 0, sizeof(*c));
	c->s_pLogicAddress = logic;
	c->s_pGPIOAddress = gpio;
	c->stats = stats;
	fab_lock_init(&c->reg_lock);
	fab_lock_init(&c->gpio_lock);
	fab_lock_init(&c->spi_mutex.guard);
	fab_lock_init(&c->s_CommInfo.lock);
}

void fab_core_destroy(struct fab_core *c)
{
	// The PCM engine and the message list are released before any lock is destroyed, since
	// comm_FreeMessages takes s_CommInfo.lock; the locks then go in reverse order of their setup.
	pcm_Exit(c);
	comm_FreeMessages(c);
	fab_lock_destroy(&c->s_CommInfo.lock);
	fab_lock_destroy(&c->spi_mutex.guard);
	fab_lock_destroy(&c->gpio_lock);
	fab_lock_destroy(&c->reg_lock);
}

/* The one place that turns a register index into an address. */
static void __iomem *fab_reg_addr(struct fab_core *c, u32 index)
{
	// Indexes run 0..65535 at 16 bytes apart, which fills the 1 MiB window exactly: register 0x100
	// lies at offset 0x1000. An index past the end, or a core without a mapped window, gives NULL,
	// which the callers turn into -EINVAL.
	if (index >= LOGIC_REG_COUNT || !c->s_pLogicAddress)
		return NULL;
	return (u8 __iomem *)c->s_pLogicAddress + (size_t)index * LOGIC_REG_STRIDE;
}

int REG_Read(struct fab_core *c, u32 index, u32 *out)
{
	void __iomem *addr = fab_reg_addr(c, index);
	unsigned long flags = 0;

	if (!addr)
		return -EINVAL;
	fab_lock(&c->reg_lock, flags);
	*out = fab_read32(addr);
	// The settle delay is spent inside the lock, so the next access from any caller also waits out
	// the bus time of this one.
	fab_settle(FAB_REG_SETTLE_NS);
	fab_unlock(&c->reg_lock, flags);
	return 0;
}

int REG_Write(struct fab_core *c, u32 index, u32 value)
{
	void __iomem *addr = fab_reg_addr(c, index);
	unsigned long flags = 0;

	if (!addr)
		return -EINVAL;
	fab_lock(&c->reg_lock, flags);
	fab_write32(value, addr);
	fab_settle(FAB_REG_SETTLE_NS);
	fab_unlock(&c->reg_lock, flags);
	return 0;
}

/* Read-modify-write of the bits in mask, in one hold of the lock. */
int REG_Modify(struct fab_core *c, u32 index, u32 mask, u32 bits)
{
	void __iomem *addr = fab_reg_addr(c, index);
	unsigned long flags = 0;
	u32 v;

	if (!addr)
		return -EINVAL;
	fab_lock(&c->reg_lock, flags);
	// Read and write happen under one hold of reg_lock, so no REG_Write can land between them.
	// Bits outside mask are kept: with v 0xF0, mask 0x0F and bits 0x35 the register gets 0xF5.
	v = fab_read32(addr);
	fab_settle(FAB_REG_SETTLE_NS);
	fab_write32((v & ~mask) | (bits & mask), addr);
	fab_settle(FAB_REG_SETTLE_NS);
	fab_unlock(&c->reg_lock, flags);
	return 0;
}

/* Some capture registers only take a value once the logic is ready. */
int REG_WriteWithReadBack(struct fab_core *c, u32 index, u32 value)
{
	u32 v;
	int tries;
	int ret;

	// The first read also checks the index, and a register that already holds value is never
	// written. Otherwise up to five rounds of write and read-back run, and -EIO is returned if the
	// register still differs after them.
	ret = REG_Read(c, index, &v);
	if (ret)
		return ret;
	for (tries = 0; v != value && tries < 5; tries++) {
		fab_settle(FAB_REG_SETTLE_NS);
		REG_Write(c, index, value);
		REG_Read(c, index, &v);
	}
	return v == value ? 0 : -EIO;
}

/* ---- processing-system GPIO pins ---- */

static int gpio_locate(u32 type, u32 pin, u32 *bank, u32 *bit)
{
	u32 first_bank = 0;

	// EMIO pins start at bank 2 and MIO pins at bank 0, 32 pins to a bank: EMIO pin 40 is bank 3,
	// bit 1 << 8, and MIO pin 33 is bank 1, bit 1 << 1.
	if (type == EMIO) {
		if (pin >= FAB_EMIO_PINS) {
			FAB_ERR(FAB_CAT_GPIO, " Pin %dth parameter error!\n", pin);
			return -EINVAL;
		}
		first_bank = 2;
	} else if (pin >= FAB_MIO_PINS) {
		FAB_ERR(FAB_CAT_GPIO, "Pin %dth parameter error!\n", pin);
		return -EINVAL;
	}
	*bank = first_bank + pin / 32;
	*bit = 1u << (pin % 32);
	return 0;
}

static u32 gpio_rd(struct fab_core *c, u32 off)
{
	return fab_read32((u8 __iomem *)c->s_pGPIOAddress + off);
}

static void gpio_wr(struct fab_core *c, u32 off, u32 value)
{
	fab_write32(value, (u8 __iomem *)c->s_pGPIOAddress + off);
}

/* Only the pin's own bit changes: other pins of the bank keep their state. */
static void gpio_set_bit(struct fab_core *c, u32 off, u32 bit, bool on)
{
	// Read-modify-write of one bank register; the callers hold gpio_lock around it so two pins of
	// one bank cannot lose each other's change.
	u32 v = gpio_rd(c, off);

	gpio_wr(c, off, on ? (v | bit) : (v & ~bit));
}

int GPIO_Read_By_PinN(struct fab_core *c, u32 type, u32 pin, u32 *value)
{
	unsigned long flags = 0;
	u32 bank, bit;
	int ret;

	ret = gpio_locate(type, pin, &bank, &bit);
	if (ret)
		return ret;
	if (!c->s_pGPIOAddress)
		return -ENODEV;
	fab_lock(&c->gpio_lock, flags);
	// A read first turns the pin into an input by clearing its direction bit. The value returned
	// is the pin's bit in place, not shifted down to bit 0, so a high MIO pin 5 reads as 0x20.
	gpio_set_bit(c, FAB_GPIO_DIRM(bank), bit, false);
	*value = gpio_rd(c, FAB_GPIO_DATA_RO(bank)) & bit;
	fab_unlock(&c->gpio_lock, flags);
	return 0;
}

int GPIO_Write_By_PinN(struct fab_core *c, u32 type, u32 pin, u32 value)
{
	unsigned long flags = 0;
	u32 bank, bit;
	int ret;

	ret = gpio_locate(type, pin, &bank, &bit);
	if (ret)
		return ret;
	// Only 0 and 1 are accepted, and this is checked after the pin itself.
	if (value > 1) {
		FAB_ERR(FAB_CAT_GPIO, "the parameter 'u32value' error!\n");
		return -EINVAL;
	}
	if (!c->s_pGPIOAddress)
		return -ENODEV;
	fab_lock(&c->gpio_lock, flags);
	// Direction is set to output and the output is enabled before the data bit changes.
	gpio_set_bit(c, FAB_GPIO_DIRM(bank), bit, true);
	gpio_set_bit(c, FAB_GPIO_OEN(bank), bit, true);
	gpio_set_bit(c, FAB_GPIO_DATA(bank), bit, value == 1);
	fab_unlock(&c->gpio_lock, flags);
	return 0;
}

/* ---- ioctl commands ---- */

#define COPY_IN_FAILED(rec) \
	FAB_ERR(FAB_CAT_IOCTL, "Failed in a copy from user's area.(" rec ")\n")

static long logic_api_get_reg(struct fab_core *c, void __user *arg)
{
	struct logic_reg_info info;
	u32 value;
	int ret;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_reg_info");
		return -EFAULT;
	}
	ret = REG_Read(c, info.address, &value);
	if (ret) {
		FAB_ERR(FAB_CAT_REG, "Register [0x%x] is outside the window.\n",
			info.address);
		return ret;
	}
	// The value goes to the user address held in the record, not into the record itself.
	if (fab_copy_to_user(info.value, &value, sizeof(value))) {
		FAB_ERR(FAB_CAT_REG,
			"Register [0x%x] failed in a copy to user's area.\n",
			info.address);
		return -EFAULT;
	}
	return 0;
}

static long logic_api_set_reg(struct fab_core *c, void __user *arg)
{
	struct logic_reg_info info;
	u32 value;
	int ret;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_reg_info");
		return -EFAULT;
	}
	// Two copies are needed: the record first, then the word its value pointer names.
	if (fab_copy_from_user(&value, info.value, sizeof(value))) {
		COPY_IN_FAILED("logic_reg_info.value");
		return -EFAULT;
	}
	ret = REG_Write(c, info.address, value);
	if (ret)
		FAB_ERR(FAB_CAT_REG, "Register [0x%x] is outside the window.\n",
			info.address);
	return ret;
}

static long logic_api_get_gpio(struct fab_core *c, void __user *arg)
{
	struct logic_gpio_info info;
	u32 value;
	int ret;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_gpio_info");
		return -EFAULT;
	}
	ret = GPIO_Read_By_PinN(c, info.pintype, info.pinnumber, &value);
	if (ret)
		return ret;
	FAB_INFO(FAB_CAT_GPIO, "read gpio: type [0x%x] number [0x%x] value [0x%x]\n",
		 info.pintype, info.pinnumber, value);
	if (fab_copy_to_user(info.value, &value, sizeof(value))) {
		FAB_ERR(FAB_CAT_GPIO, "GPIO [0x%x] failed in a copy to user's area.\n",
			info.pinnumber);
		return -EFAULT;
	}
	return 0;
}

static long logic_api_set_gpio(struct fab_core *c, void __user *arg)
{
	struct logic_gpio_info info;
	u32 value;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_gpio_info");
		return -EFAULT;
	}
	if (fab_copy_from_user(&value, info.value, sizeof(value))) {
		COPY_IN_FAILED("logic_reg_info.value");
		return -EFAULT;
	}
	FAB_INFO(FAB_CAT_REG, "Write gpio: type [0x%x] number [0x%x] value [0x%x]\n",
		 info.pintype, info.pinnumber, value);
	return GPIO_Write_By_PinN(c, info.pintype, info.pinnumber, value);
}

static long logic_api_set_pcm(struct fab_core *c, void __user *arg)
{
	struct logic_pcm_info info;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("pcm_info");
		return -EFAULT;
	}
	FAB_INFO(FAB_CAT_PCM, "Write pcm: index [0x%x] type [0x%x] value [0x%x]\n",
		 info.index, info.cmdtype, info.value);
	/* The engine's own answer stays inside: callers only see 0. */
	switch (info.cmdtype) {
	case PCM_CMD_ENABLE:
		pcm_SetChannelEnable(c, info.index, info.value);
		break;
	case PCM_CMD_LEN:
		pcm_SetChannelLen(c, info.index, info.value);
		break;
	case PCM_CMD_WIDTH:
		pcm_SetChannelWidth(c, info.index, info.value);
		break;
	// The mode command is not per channel: info.index is not passed on.
	case PCM_CMD_MODE:
		pcm_SetMode(c, info.value);
		break;
	case PCM_CMD_CHANNEL:
		pcm_SetChannelNum(c, info.index, info.value);
		break;
	case PCM_CMD_SOURCE:
		pcm_SetChannelSource(c, info.index, info.value);
		break;
	case PCM_CMD_LAYOUT:
		pcm_SetChannelLayout(c, info.index, info.value);
		break;
	case PCM_CMD_SAMPLERATE:
		pcm_SetSampleRate(c, info.index, info.value);
		break;
	default:
		FAB_ERR(FAB_CAT_PCM, "Cmdtype [%d] can't been recognized!\n",
			info.cmdtype);
		break;
	}
	return 0;
}

static long logic_api_get_pcm(struct fab_core *c, void __user *arg)
{
	struct logic_pcm_data info;
	struct pcm_frame_out frame;
	u32 pts[2];
	u32 len;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_pcm_data");
		return -EFAULT;
	}
	/* Never more than the caller said its buffer holds. */
	if (pcm_GetOneFrame(c, info.index, &frame,
			    FAB_MIN(info.wantlen, LOGIC_PCM_MAX_WANTLEN)) < 0) {
		FAB_INFO(FAB_CAT_PCM, "Failed to get a pcm-frame.\n");
		frame.len = 0;
	}
	// The engine was already bounded by min(wantlen, 65536); this second clamp keeps len within
	// the caller's buffer whatever frame.len holds. A failed fetch reports length 0 and returns 0
	// without touching data or pts.
	len = FAB_MIN(frame.len, info.wantlen);
	if (fab_copy_to_user(info.reallen, &len, sizeof(len))) {
		FAB_ERR(FAB_CAT_PCM, "PCM len [0x%x] failed in a copy to user's area.\n",
			len);
		return -EFAULT;
	}
	if (!len)
		return 0;
	// The 64-bit pts is split low word first: pts 0x100000010 becomes 0x10, then 1.
	pts[0] = (u32)frame.pts;
	pts[1] = (u32)(frame.pts >> 32);
	FAB_INFO(FAB_CAT_PCM, "read pcm: index [0x%x] len [0x%x] pts [0x%x]\n",
		 info.index, len, pts[0]);
	if (fab_copy_to_user(info.data, frame.data, len)) {
		FAB_ERR(FAB_CAT_PCM, "PCM data [0x%x] failed in a copy to user's area.\n",
			len);
		return -EFAULT;
	}
	// The data is copied before the pts, so a failure here still leaves the data and its length in
	// the caller's buffers.
	if (fab_copy_to_user(info.pts, pts, sizeof(pts))) {
		FAB_ERR(FAB_CAT_PCM, "PCM pts  failed in a copy to user's area.\n");
		return -EFAULT;
	}
	return 0;
}

static long logic_api_get_pcm_packetnum(struct fab_core *c, void __user *arg)
{
	struct logic_pcm_number info;
	u32 count;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_api_get_pcm_packetnum");
		return -EFAULT;
	}
	count = pcm_GetFrameNum(c, info.index);
	if (fab_copy_to_user(info.packetnum, &count, sizeof(count))) {
		FAB_ERR(FAB_CAT_PCM,
			"Packet number [0x%x] failed in a copy to user's area.\n",
			count);
		return -EFAULT;
	}
	return 0;
}

static long logic_set_device_index(struct fab_core *c, void __user *arg)
{
	struct logic_device_index info;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("device_index_info");
		return -EFAULT;
	}
	// Indexes 0..3 are stored; a larger one is logged, leaves the stored index as it was, and
	// still returns 0. WRITE_ONCE makes the store a single write the compiler will not split or
	// drop.
	if (info.index > LOGIC_DEVICE_INDEX_MAX) {
		FAB_ERR(FAB_CAT_PCM, "Invalid device index [%d]\n", info.index);
		return 0;
	}
	WRITE_ONCE(c->g_logic_device_index, info.index);
	FAB_INFO(FAB_CAT_PCM, "Device index [%d]\n", info.index);
	return 0;
}

static long logic_pcm_capture_command(struct fab_core *c, unsigned int cmd,
				      void __user *arg)
{
	struct logic_pcm_capture_event info;
	int ret;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("device_index_info");
		return -EFAULT;
	}
	// The channel is checked here once for all three commands; any negative answer from the engine
	// becomes -EINVAL.
	if (info.index >= PCM_CHANNELS)
		return -EINVAL;
	if (cmd == LOGIC_OPEN_PCM_CAPTURE)
		ret = pcm_SetCaptureEventFd(c, info.index, info.event_fd);
	else if (cmd == LOGIC_CLOSE_PCM_CAPTURE)
		ret = pcm_CloseCaptureEventFd(c, info.index);
	else
		ret = pcm_SendEventFd(c, info.index);
	return ret < 0 ? -EINVAL : 0;
}

static long logic_get_spi_lock(struct fab_core *c, const void *owner,
			       void __user *arg)
{
	struct logic_spi_lock_info info;
	unsigned long flags = 0;
	long ret = 0;

	if (fab_copy_from_user(&info, arg, sizeof(info))) {
		COPY_IN_FAILED("logic_get_spi_lock");
		return -EFAULT;
	}
	if (info.index > LOGIC_SPI_INDEX_MAX)
		return -EINVAL;

	// One owner field covers every selector: while anyone holds it, a take fails with -EBUSY, even
	// by the owner itself or for another index. A release by the owner clears it, one by anyone
	// else gives -EPERM, and one with no owner does nothing and returns 0.
	fab_lock(&c->spi_mutex.guard, flags);
	if (info.lock == 1) {
		if (c->spi_mutex.owner)
			ret = -EBUSY;
		else
			c->spi_mutex.owner = owner;
	} else if (c->spi_mutex.owner == owner) {
		c->spi_mutex.owner = NULL;
	} else if (c->spi_mutex.owner) {
		/* Somebody else's lock is not ours to drop. */
		ret = -EPERM;
	}
	fab_unlock(&c->spi_mutex.guard, flags);

	// The selector register is written only after a successful take, and outside the guard; a
	// release leaves it as it was.
	if (ret == -EBUSY)
		FAB_ERR(FAB_CAT_IOCTL, "Spi lock failed!\n");
	else if (!ret && info.lock == 1)
		REG_Write(c, FAB_REG_SPI_SELECT, info.index);
	return ret;
}

void logic_spi_release_owner(struct fab_core *c, const void *owner)
{
	unsigned long flags = 0;

	fab_lock(&c->spi_mutex.guard, flags);
	// Drops the lock only when this owner holds it; another owner's lock is left alone.
	if (c->spi_mutex.owner == owner)
		c->spi_mutex.owner = NULL;
	fab_unlock(&c->spi_mutex.guard, flags);
}

long logic_api_command(struct fab_core *c, const void *owner, unsigned int cmd,
		       unsigned long arg)
{
	void __user *uarg = (void __user *)arg;

	// owner reaches only the SPI lock command; every other command ignores which caller issued it.
	// The three capture commands share one handler that tells them apart by cmd.
	switch (cmd) {
	case LOGIC_API_GET_REG:
		return logic_api_get_reg(c, uarg);
	case LOGIC_API_SET_REG:
		return logic_api_set_reg(c, uarg);
	case LOGIC_API_GET_GPIO:
		return logic_api_get_gpio(c, uarg);
	case LOGIC_API_SET_GPIO:
		return logic_api_set_gpio(c, uarg);
	case LOGIC_API_SET_PCM:
		return logic_api_set_pcm(c, uarg);
	case LOGIC_API_GET_PCM:
		return logic_api_get_pcm(c, uarg);
	case LOGIC_API_GET_PCM_PACKETNUM:
		return logic_api_get_pcm_packetnum(c, uarg);
	case LOGIC_SET_DEVICE_INDEX:
		return logic_set_device_index(c, uarg);
	case LOGIC_OPEN_PCM_CAPTURE:
	case LOGIC_CLOSE_PCM_CAPTURE:
	case LOGIC_SEND_NOTIFY:
		return logic_pcm_capture_command(c, cmd, uarg);
	case LOGIC_GET_SPI_LOCK:
		return logic_get_spi_lock(c, owner, uarg);
	default:
		FAB_ERR(FAB_CAT_IOCTL, "ioctl(0x%x):Command is not supported!\n", cmd);
		return -EINVAL;
	}
}
