// Register access to the receiver chips over the I2C buses.
//
// Buses 0 and 1 are opened at start-up; every register read and write is one
// combined transfer under one bus lock. Chip addresses are given in 8-bit
// form (the 7-bit address shifted left by one). A second, independent set of
// SMBus-style operations with a lock of its own serves the temperature
// sensor driver.
//
// The host build's buses are simulated: bus N is the directory
// $ZK_ROOT/sim/i2c-N/ (made when the bus opens; a plain file in its place
// makes the open fail), and the chip at 7-bit address A answers when the
// 256-byte register file "0xAA.regs" (two lower-case hex digits) exists
// there. A chip whose "0xAA.reset" file names a GPIO pin that reads 0 is
// held in reset and does not answer either. The simulated bus takes only
// the message shapes used here: one write of a register and its data, one
// read from the current register, a one-byte register write followed by a
// read, and SMBus byte-data reads and writes; anything else fails.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include "Common/zk_types.h"

extern const char *const g_i2c_devname[3];
// Descriptors of ports 0 and 1; -1 when not open.
extern int g_i2c_fd[2];
// The temperature sensor's handle on bus 0 (its own open); -1 when closed.
extern int g_I2C0Fd;

int ZK_I2C_Init();
// (Re)opens port 0 or 1: 0, or 1.
int ZK_I2C_Open(u32 port);
// 0, or 1 when the chip did not take the write.
int ZK_I2C_WRITE_REG(u32 port, u8 chip, u8 reg, u8 value);
// 0 with the byte in *value, or 1.
int ZK_I2C_READ_REG(u32 port, u8 chip, u8 reg, u8 *value);
// Write then read back (see the log for a mismatch).
int I2C_WriteRegWithCheck(u32 port, u8 chip, u8 reg, u8 value);

// ADV7611 chip index -> bus and chip address.
u32 I2C_GetI2CPort(u32 index);
u8 I2C_GetChipAddr(u32 index);
int I2C_CHIP7611_WriteOneReg(u32 index, u8 reg, u8 value);
int I2C_CHIP7611_ReadOneReg(u32 index, u8 reg, u8 *value);
int I2C_CHIP7611_WriteRegWithCheck(u32 index, u8 reg, u8 value);
int I2C_CHIP7611_Test(u32 index);
int I2C_CHIP7611_Test2(u32 index);

// ---- SMBus-style operations (temperature sensor); 0 or -1 ----
int i2c_dev_open(const char *name, u8 address);
int i2c_set_slave_addr(int fd, u8 address, int force);
int i2c_dev_close(int fd);
int i2c_write(int fd, u8 offset, u8 value);
int i2c_read(int fd, u8 offset, u8 *value);
int i2c_write_msg(int fd, u8 address, const u8 *buffer, u32 length);
int i2c_receive_msg(int fd, u8 address, u8 *buffer, u32 length);
int i2c_smbus_access(int fd, char read_write, u8 command, int size, union i2c_smbus_data *data);
int i2c_smbus_write_byte_data(int fd, u8 command, u8 value);
// The byte read, or -1.
int i2c_smbus_read_byte_data(int fd, u8 command);
int i2c_rdwr_access(int fd, struct i2c_msg *messages, u32 count);
int i2c_LockInit();
int i2c_Lock();
int i2c_UnLock();

// ---- the bus seam ----
struct I2cBusOps {
    const char *name;
    // Opens a bus by its card path: a descriptor, or -1.
    int (*open)(const char *cardPath);
    int (*close)(int fd);
    int (*setSlave)(int fd, u16 address, bool force);
    // One combined transfer: >= 0 on success, -1 with errno.
    int (*transfer)(int fd, struct i2c_msg *messages, u32 count);
    int (*smbus)(int fd, struct i2c_smbus_ioctl_data *request);
};

extern const I2cBusOps g_I2cCardOps;
extern const I2cBusOps g_I2cSimOps;

// Host build: journal every simulated transfer to $ZK_ROOT/sim/i2c.journal,
// one line each: "i2c-<bus> 0x<7-bit address> <messages> <result>" with
// messages "w:<hex bytes>" / "r:<count>" and result "ok[:<hex bytes read>]",
// "nack" or "bad-shape" (also switched on by ZK_I2C_JOURNAL=1).
void I2C_SimSetJournal(bool on);
// Host build, for tests: `watcher` (nullptr: none) gets each journal line
// with the monotonic time (OS_MonotonicUs) of its transfer, taken on the
// thread that made the transfer as it ends, so a watcher that runs late
// still sees when each transfer happened.
typedef void (*I2cSimWatcher)(const char *line, u64 monotonicUs, void *context);
void I2C_SimSetWatcher(I2cSimWatcher watcher, void *context);
// Host build: transfers found overlapping on one bus (0 when every transfer
// was serialised).
u32 I2C_SimOverlaps();
