// The processor's serial ports: raw, non-blocking lines read and written
// under one shared lock.
//
// UART 1 ("/dev/ttyPS1") is the chassis serial link to the back board; UART 0
// has the same operations but nothing opens it. The encoder-module lines use
// uart_Set for their line settings. Device names are card paths (resolved
// under $ZK_ROOT in the host build, where peers link pseudo-terminals there).
#pragma once

#include <semaphore.h>
#include <termios.h>

#include "Common/zk_types.h"

// Callers of uart_Read pass a buffer of at least this many bytes.
constexpr int UART_READ_LENGTH = 140;

extern int g_UART0Fd;
extern int g_UART1Fd;
extern sem_t g_stUartSem;

// Opens a card device read-write, non-blocking, not as controlling
// terminal: the descriptor, or -1.
int uart_OpenDev(const char *name);
// Builds the raw line setting of uart_Set into *setting (from all zeros).
void uart_MakeTermios(struct termios *setting, int speed, int data_bits, int stop_bits, int parity);
// Applies the line setting: 0; 4 not open or setting unreadable; 5 not applied.
int uart_Set(int fd, int speed, int data_bits, int stop_bits, int parity);
// Reads at most UART_READ_LENGTH bytes (the buffer is cleared first);
// *length receives the count, 0 when nothing was waiting. 0, or 1 for a bad
// descriptor or argument.
int uart_Read(int fd, void *buffer, int *length);
// Writes `length` bytes in one write: 0 when all went, 1 when the descriptor
// or argument is bad or the write was short or would have blocked.
int uart_Write(int fd, const void *buffer, int length);

// The chassis link: 0, 2 open failure, 3 already open, or uart_Set's result.
int uart1_Init();
int uart1_Read(void *buffer, int *length);
int uart1_Write(const void *buffer, int length);
// Discards pending input and output of UART 1.
int uart1_Flush();

int uart0_Init();
int uart0_Read(void *buffer, int *length);
int uart0_Write(const void *buffer, int length);

int uart_LockInit();
int uart_Lock();
int uart_UnLock();
