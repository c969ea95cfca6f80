/*
 * Drives an ADT7410 temperature sensor through the I2C bus 0 handle g_I2C0Fd. The steps are to
 * open the bus, detect the chip by its ID register (which also writes its configuration), then
 * read temperatures. ADT7410Task_Start runs ADT7410_example on a detached thread that does this
 * once a second. Each register access sets the slave address first.
 */
#include "Driver/adt7410.h"

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "Driver/i2c.h"
#include "OS/os.h"
#include "OS/zk_platform.h"

namespace {
constexpr u8 REG_TEMP_HIGH = 0x00;
constexpr u8 REG_TEMP_LOW = 0x01;
constexpr u8 REG_ID = 0x0B;
constexpr u8 ID_MASK = 0xF8;
constexpr u8 ID_ADT7410 = 0xC8;
}  // namespace

int ADT7410_OpenBus()
{
    // Opens only while the handle is negative, so repeated calls reuse it.
    if (g_I2C0Fd < 0) g_I2C0Fd = i2c_dev_open("/dev/i2c-0", ADT7410_ADDRESS);
    return 0;
}

int ADT7410_CloseBus()
{
    if (g_I2C0Fd > 0) i2c_dev_close(g_I2C0Fd);
    g_I2C0Fd = -1;
    return 0;
}

int ADT7410_write(u8 reg, u8 value)
{
    if (g_I2C0Fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] I2C device is't open, can't write\n", __FUNCTION__, __LINE__);
        return -1;
    }
    if (i2c_set_slave_addr(g_I2C0Fd, ADT7410_ADDRESS, 0) != 0) return -1;
    return i2c_write(g_I2C0Fd, reg, value);
}

int ADT7410_read(u8 reg, u8 *value)
{
    if (g_I2C0Fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] I2C device is't open, can't read\n", __FUNCTION__, __LINE__);
        return -1;
    }
    if (i2c_set_slave_addr(g_I2C0Fd, ADT7410_ADDRESS, 0) != 0) return -1;
    return i2c_read(g_I2C0Fd, reg, value);
}

int ADT7410_Init()
{
    ADT7410_write(0x04, 0x28);
    ADT7410_write(0x05, 0x00);
    ADT7410_write(0x06, 0x85);
    ADT7410_write(0x07, 0x00);
    return 0;
}

ADT7410_ChipStatus ADT7410_Detect()
{
    u8 id = 0;
    if (ADT7410_read(REG_ID, &id) != 0) return AD7410_CHIP_NOEXIST;
    // Only the top five ID bits are compared, so 0xC8 to 0xCF all match.
    if ((id & ID_MASK) != ID_ADT7410) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] I2C device  no exist!\n", __FUNCTION__, __LINE__);
        return AD7410_CHIP_NOEXIST;
    }
    log_printf(LOG_INFO, "HW", "[%s:%d] I2C device exist!\n", __FUNCTION__, __LINE__);
    // The configuration is written only once a chip is found.
    ADT7410_Init();
    return AD7410_CHIP_EXIST;
}

int ADT7410_GetTemperature(u16 *raw, float *degrees)
{
    if (raw == nullptr || degrees == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    u8 high = 0;
    u8 low = 0;
    ADT7410_read(REG_TEMP_HIGH, &high);
    ADT7410_read(REG_TEMP_LOW, &low);
    // The high byte gives bits 12-5 and the low byte's top five bits give 4-0. So 0x0C and 0x80
    // make 400, which is 25.0 degrees, and 0xFF and 0xF8 make 8191, which is -0.0625 degrees.
    u16 value = (u16)((u16)high << 5 | low >> 3);
    *raw = value;
    // 13 bits, two's complement, 1/16 degree per step.
    *degrees = (value & 0x1000) == 0 ? (float)value / 16.0f : ((float)value - 8192.0f) / 16.0f;
    return 0;
}

void *ADT7410_example(void *)
{
    ADT7410_OpenBus();
    if (ADT7410_Detect() != AD7410_CHIP_EXIST) return nullptr;
    for (;;) {
        u16 raw = 0;
        float degrees = 0;
        ADT7410_GetTemperature(&raw, &degrees);
        log_printf(LOG_INFO, "HW", "[%s:%d] Temperature is %f.\n", __FUNCTION__, __LINE__, (double)degrees);
        OS_Sleep(1);
    }
    return nullptr;
}

int ADT7410Task_Start()
{
    // A return of 0 from Thread_NewDetach counts as failure.
    if (Thread_NewDetach(ADT7410_example, nullptr, "ADT7410_example", __FILE__, __LINE__) == 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] ADT7410 thread create error\n", __FUNCTION__, __LINE__);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    return 0;
}
