/* SPDX-License-Identifier: GPL-2.0 */
/*
 * PCM capture engine and message interrupt. Nothing in the card's start-up
 * starts them; while the engine is off every PCM routine answers -2 and
 * touches nothing.
 */
#ifndef FABRIC_PCM_H
#define FABRIC_PCM_H

#include "fabric_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCM_CHANNELS		16u
#define PCM_FRAME_BYTES		256u
#define PCM_BLOCK_BYTES		0x8000u
#define PCM_CHANNEL_AREA	0x20000u
#define PCM_PONG_OFFSET		0x10000u
#define PCM_DMA_BYTES		0x200000u
#define PCM_QUEUE_CAPACITY	300u
#define PCM_DEFAULT_LEN		4608u
#define PCM_DEFAULT_PTS_STEP	2160u
#define PCM_PTS_MASK		((1ULL << 33) - 1)
#define PCM_MAX_WIDTH		1u

#define PCM_ERR_OFF		(-2)	/* engine not started */

/* Logic registers of the capture engine. */
#define PCM_REG_MODE		192u
#define PCM_REG_IRQ_ENABLE	193u
#define PCM_REG_WIDTH		1056u
#define PCM_REG_BURST(i)	(1057u + (i))
#define PCM_REG_ACK		1073u
#define PCM_REG_STATUS		1074u
#define PCM_REG_PTS_PING_LO(i)	(1078u + 4u * (i))
#define PCM_REG_PTS_PING_HI(i)	(1079u + 4u * (i))
#define PCM_REG_PTS_PONG_LO(i)	(1080u + 4u * (i))
#define PCM_REG_PTS_PONG_HI(i)	(1081u + 4u * (i))
#define PCM_BURST_DEFAULT	127u
#define PCM_IRQ_ENABLE_ALL	0xFFFFu
#define PCM_ACK_SETTLE_NS	2000u

/* Message interrupt. */
#define COMM_REG_SELECT		299u
#define COMM_REG_ACK		300u
#define COMM_REG_DATA		301u
#define COMM_MSG_BYTES		196u
#define COMM_MSG_MAX		49u

struct pcm_stats {
	int buffer_frame_count[PCM_CHANNELS];
	int app_read_count[PCM_CHANNELS];
	int create_lock_count[PCM_CHANNELS];
	int lostlock_continue_count[PCM_CHANNELS];
	int event_count[PCM_CHANNELS];
	int pong_count[PCM_CHANNELS];
	int ping_count[PCM_CHANNELS];
	int lost_lock_count[PCM_CHANNELS];
	int int_count[PCM_CHANNELS];
};

struct pcm_frame {
	struct pcm_frame *next;
	u32 channel;
	u32 len;
	u8 *data;
	u64 pts;
};

/* One audio channel: its queue of 256-byte frames and its settings. */
struct pcm_audio {
	fab_lock_t lock;	/* guards head, tail, count and event */
	struct pcm_frame *head;	/* oldest */
	struct pcm_frame *tail;
	u32 count;
	u32 capacity;
	u32 index;
	u32 enable;
	u32 len;
	u32 source;
	u32 channel_num;
	u32 layout;
	u32 samplerate;
	u64 pts_step;
	fab_event_t *event;
};

/* The block last captured from one PCM channel of the logic. */
struct pcm_slot {
	u32 len;
	u8 *buf;
	u64 pts;
};

struct pcm_ctrl {
	fab_lock_t cfg_lock;	/* guards source_mask and width */
	u32 width;
	u32 mode;
	void __iomem *dma;
	struct pcm_slot slot[PCM_CHANNELS];
	struct pcm_audio audio[PCM_CHANNELS];
	u32 source_mask[PCM_CHANNELS];
};

struct comm_msg {
	struct comm_msg *next;
	u8 data[COMM_MSG_BYTES];
};

/* A frame handed to a reader. */
struct pcm_frame_out {
	u32 len;
	u64 pts;
	u8 data[PCM_FRAME_BYTES];
};

int pcm_Init(struct fab_core *c, void __iomem *dma, u32 enable_mask);
void pcm_InitRegister(struct fab_core *c);
void pcm_Exit(struct fab_core *c);

int pcm_SetChannelEnable(struct fab_core *c, u32 index, u32 value);
int pcm_SetChannelLen(struct fab_core *c, u32 index, u32 len);
int pcm_SetChannelWidth(struct fab_core *c, u32 index, u32 width);
int pcm_SetMode(struct fab_core *c, u32 mode);
int pcm_SetChannelNum(struct fab_core *c, u32 channel, u32 num);
int pcm_SetChannelSource(struct fab_core *c, u32 audio, u32 pcm);
int pcm_GetChannelSource(struct fab_core *c, u32 audio);
int pcm_SetChannelLayout(struct fab_core *c, u32 channel, u32 layout);
int pcm_SetSampleRate(struct fab_core *c, u32 index, u32 rate);
int pcm_SetCaptureEventFd(struct fab_core *c, u32 index, int fd);
int pcm_CloseCaptureEventFd(struct fab_core *c, u32 index);
int pcm_SendEventFd(struct fab_core *c, u32 index);
u32 pcm_GetFrameNum(struct fab_core *c, u32 index);
int pcm_GetOneFrame(struct fab_core *c, u32 index, struct pcm_frame_out *frame,
		    u32 wantlen);
int pcm_ClearBuffer(struct fab_core *c, u32 index);
u64 pcm_PtsStep(u32 samplerate, u32 channel_num, u32 width);

void pcm_INTService(struct fab_core *c);
void pcm_SignalWaiting(struct fab_core *c);

int comm_ReadMessage(struct fab_core *c);
void comm_FreeMessages(struct fab_core *c);

#ifdef __cplusplus
}
#endif

#endif /* FABRIC_PCM_H */
