// SPDX-License-Identifier: GPL-2.0
/*
 * PCM capture engine: the logic writes 32 KiB blocks of audio per PCM
 * channel into ping and pong halves of a DMA area and raises an interrupt;
 * the blocks are cut into 256-byte frames and queued per audio channel for
 * readers.
 */
#include "fabric_pcm.h"

/* PTS ticks (90 kHz) per 256-byte frame of 16-bit samples. */
static const u16 pcm_pts_steps[3][3] = {
	/* 2 channels, 6 channels, 1 channel */
	{ 120, 40, 240 },	/* 48 kHz */
	{ 130, 43, 261 },	/* 44.1 kHz */
	{ 180, 60, 360 },	/* 32 kHz */
};

u64 pcm_PtsStep(u32 samplerate, u32 channel_num, u32 width)
{
	// Any samplerate of 2 or more selects the 32 kHz row, and any channel_num of 2 or more selects
	// the one-channel column. For example, samplerate 0, channel_num 1 and width 1 gives 40 >> 1 =
	// 20 ticks.
	u32 rate = samplerate > 1 ? 2 : samplerate;
	u32 num = channel_num > 1 ? 2 : channel_num;
	u64 step = pcm_pts_steps[rate][num];

	return width == 1 ? step >> 1 : step;
}

static struct pcm_ctrl *pcm_ctrl(struct fab_core *c)
{
	// NULL means the engine is off. Every entry point below checks this first and returns
	// PCM_ERR_OFF, 0 or nothing.
	return READ_ONCE(c->g_pstPcmThreadCtrl);
}

static void pcm_free_frame(struct pcm_frame *f)
{
	fab_free(f->data);
	fab_free(f);
}

/* Detaches the whole queue; the caller frees it outside the lock. */
static struct pcm_frame *pcm_detach_queue(struct pcm_audio *a)
{
	struct pcm_frame *list = a->head;

	a->head = NULL;
	a->tail = NULL;
	a->count = 0;
	return list;
}

static void pcm_free_list(struct pcm_frame *f)
{
	// The next pointer is saved before the frame is freed.
	while (f) {
		struct pcm_frame *next = f->next;

		pcm_free_frame(f);
		f = next;
	}
}

void pcm_InitRegister(struct fab_core *c)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	u32 i;

	// Called from pcm_Init after the control block is published, so it finds the block. Each
	// register is written with read-back.
	if (!p)
		return;
	FAB_INFO(FAB_CAT_PCM, "i2s_bit_mode [%d]!\n", p->width);
	REG_WriteWithReadBack(c, PCM_REG_WIDTH, p->width);
	FAB_INFO(FAB_CAT_PCM, "i2s_slave_master_mode [%d]!\n", p->mode);
	REG_WriteWithReadBack(c, PCM_REG_MODE, p->mode);
	for (i = 0; i < PCM_CHANNELS; i++)
		REG_WriteWithReadBack(c, PCM_REG_BURST(i), PCM_BURST_DEFAULT);
	REG_WriteWithReadBack(c, PCM_REG_IRQ_ENABLE, PCM_IRQ_ENABLE_ALL);
}

int pcm_Init(struct fab_core *c, void __iomem *dma, u32 enable_mask)
{
	struct pcm_ctrl *p;
	u32 i;

	// A second call is a no-op. It neither re-reads enable_mask nor remaps dma.
	if (pcm_ctrl(c))
		return 0;
	p = fab_zalloc(sizeof(*p));
	if (!p)
		return -ENOMEM;
	fab_lock_init(&p->cfg_lock);
	p->mode = 1;
	p->dma = dma;
	for (i = 0; i < PCM_CHANNELS; i++) {
		struct pcm_audio *a = &p->audio[i];

		fab_lock_init(&a->lock);
		a->index = i;
		a->enable = (enable_mask >> i) & 1;
		a->len = PCM_DEFAULT_LEN;
		a->capacity = PCM_QUEUE_CAPACITY;
		a->source = i;
		a->pts_step = PCM_DEFAULT_PTS_STEP;
		// Initially audio channel i takes its blocks from PCM channel i. source_mask holds one bit
		// per audio channel for each PCM channel.
		p->source_mask[i] = 1u << i;
	}
	for (i = 0; i < PCM_CHANNELS; i++) {
		p->slot[i].buf = fab_zalloc(PCM_BLOCK_BYTES);
		if (!p->slot[i].buf) {
			// Frees only the slot buffers allocated before the failing one.
			while (i--)
				fab_free(p->slot[i].buf);
			fab_free(p);
			return -3;
		}
	}
	// Published before pcm_InitRegister because that function fetches the block through pcm_ctrl.
	WRITE_ONCE(c->g_pstPcmThreadCtrl, p);
	pcm_InitRegister(c);
	return 0;
}

void pcm_Exit(struct fab_core *c)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	u32 i;

	if (!p)
		return;
	// The pointer is cleared before anything is freed, so later calls see the engine as off.
	WRITE_ONCE(c->g_pstPcmThreadCtrl, NULL);
	for (i = 0; i < PCM_CHANNELS; i++) {
		struct pcm_audio *a = &p->audio[i];

		pcm_free_list(pcm_detach_queue(a));
		if (a->event)
			fab_event_put(a->event);
		fab_lock_destroy(&a->lock);
		fab_free(p->slot[i].buf);
	}
	fab_lock_destroy(&p->cfg_lock);
	fab_free(p);
}

int pcm_ClearBuffer(struct fab_core *c, u32 index)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	struct pcm_frame *list;
	unsigned long flags = 0;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	// Only the detach happens under the channel lock. The frames are freed after unlocking.
	fab_lock(&p->audio[index].lock, flags);
	list = pcm_detach_queue(&p->audio[index]);
	fab_unlock(&p->audio[index].lock, flags);
	pcm_free_list(list);
	return 0;
}

int pcm_SetChannelEnable(struct fab_core *c, u32 index, u32 value)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	WRITE_ONCE(p->audio[index].enable, value);
	// Any frames already queued are dropped whenever the enable changes.
	return pcm_ClearBuffer(c, index);
}

int pcm_SetChannelLen(struct fab_core *c, u32 index, u32 len)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	struct pcm_audio *a;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	a = &p->audio[index];
	WRITE_ONCE(a->len, len);
	// pts_step is recomputed only here, from the stored samplerate and channel_num and the shared
	// width. Those three must be set before len for the new step to take effect.
	WRITE_ONCE(a->pts_step, pcm_PtsStep(a->samplerate, a->channel_num,
					    READ_ONCE(p->width)));
	FAB_INFO(FAB_CAT_PCM, "ch-%d audio len [%d]!\n", index, len);
	FAB_ERR(FAB_CAT_PCM, "ch-%d pcm pts %lld !\n", index,
		(long long)a->pts_step);
	return 0;
}

int pcm_SetChannelWidth(struct fab_core *c, u32 index, u32 width)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	if (width > PCM_MAX_WIDTH) {
		FAB_ERR(FAB_CAT_PCM, "Audio width [%d] > max-width [%d]!\n",
			width, PCM_MAX_WIDTH);
		return -1;
	}
	if (index >= PCM_CHANNELS)
		return -1;
	// p->width is one value shared by all channels and is used by every later pcm_SetChannelLen.
	// The register instead keeps one bit per channel, at bit index.
	WRITE_ONCE(p->width, width);
	return REG_Modify(c, PCM_REG_WIDTH, 1u << index, width << index);
}

int pcm_SetMode(struct fab_core *c, u32 mode)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	WRITE_ONCE(p->mode, mode);
	return REG_Write(c, PCM_REG_MODE, mode);
}

int pcm_SetChannelNum(struct fab_core *c, u32 channel, u32 num)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	// The accepted values 0, 1 and 2 match the three columns of the PTS step table.
	if (channel >= PCM_CHANNELS || num > 2) {
		FAB_ERR(FAB_CAT_PCM,
			"Wrong input parameters: channel [%d] channelnum [%d]!\n",
			channel, num);
		return -1;
	}
	WRITE_ONCE(p->audio[channel].channel_num, num);
	return 0;
}

int pcm_SetChannelSource(struct fab_core *c, u32 audio, u32 pcm)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	u32 i;

	if (!p)
		return PCM_ERR_OFF;
	if (audio >= PCM_CHANNELS || pcm >= PCM_CHANNELS) {
		FAB_ERR(FAB_CAT_PCM,
			"Wrong input parameters: audio channel [%d] pcm channel [%d]!\n",
			audio, pcm);
		return -1;
	}
	fab_lock(&p->cfg_lock, flags);
	// The audio bit is cleared from every mask first, so each audio channel appears in exactly one
	// mask.
	for (i = 0; i < PCM_CHANNELS; i++)
		p->source_mask[i] &= ~(1u << audio);
	p->source_mask[pcm] |= 1u << audio;
	WRITE_ONCE(p->audio[audio].source, pcm);
	fab_unlock(&p->cfg_lock, flags);
	return 0;
}

int pcm_GetChannelSource(struct fab_core *c, u32 audio)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	int found = -1;
	u32 i;

	if (!p)
		return PCM_ERR_OFF;
	if (audio >= PCM_CHANNELS)
		return -1;
	fab_lock(&p->cfg_lock, flags);
	// Returns the lowest PCM channel whose mask holds the audio bit, or -1 if none does.
	for (i = 0; i < PCM_CHANNELS && found < 0; i++)
		if (p->source_mask[i] & (1u << audio))
			found = (int)i;
	fab_unlock(&p->cfg_lock, flags);
	return found;
}

int pcm_SetChannelLayout(struct fab_core *c, u32 channel, u32 layout)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	if (channel >= PCM_CHANNELS || layout > 1) {
		FAB_ERR(FAB_CAT_PCM,
			"Wrong input parameters: audio channel [%d] layout [%d]!\n",
			channel, layout);
		return -1;
	}
	WRITE_ONCE(p->audio[channel].layout, layout);
	return 0;
}

int pcm_SetSampleRate(struct fab_core *c, u32 index, u32 rate)
{
	struct pcm_ctrl *p = pcm_ctrl(c);

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	// Any rate is stored. pcm_PtsStep later treats every value of 2 or more as the 32 kHz row.
	WRITE_ONCE(p->audio[index].samplerate, rate);
	return 0;
}

int pcm_SetCaptureEventFd(struct fab_core *c, u32 index, int fd)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	fab_event_t *ev, *old;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	// Descriptors below 1, zero included, are rejected with -2 before any lookup. A failed lookup
	// returns -3.
	if (fd < 1) {
		FAB_ERR(FAB_CAT_PCM, "PCM [%d] Wrong parameters!\n", index);
		return -2;
	}
	ev = fab_event_get(fd);
	if (!ev) {
		FAB_ERR(FAB_CAT_PCM, "Invalid event fd : %d\n", fd);
		return -3;
	}
	// The swap happens under the channel lock, so pcm_SignalWaiting never signals an event that is
	// being released. The old reference is dropped after unlocking.
	fab_lock(&p->audio[index].lock, flags);
	old = p->audio[index].event;
	p->audio[index].event = ev;
	fab_unlock(&p->audio[index].lock, flags);
	if (old)
		fab_event_put(old);
	return 0;
}

int pcm_CloseCaptureEventFd(struct fab_core *c, u32 index)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	fab_event_t *old;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	fab_lock(&p->audio[index].lock, flags);
	old = p->audio[index].event;
	p->audio[index].event = NULL;
	fab_unlock(&p->audio[index].lock, flags);
	if (old)
		fab_event_put(old);
	return 0;
}

int pcm_SendEventFd(struct fab_core *c, u32 index)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	int ret = -1;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS)
		return -1;
	fab_lock(&p->audio[index].lock, flags);
	// Returns -1 when no event is attached.
	if (p->audio[index].event) {
		fab_event_signal(p->audio[index].event);
		ret = 0;
	}
	fab_unlock(&p->audio[index].lock, flags);
	return ret;
}

u32 pcm_GetFrameNum(struct fab_core *c, u32 index)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	unsigned long flags = 0;
	u32 n;

	if (!p || index >= PCM_CHANNELS)
		return 0;
	fab_lock(&p->audio[index].lock, flags);
	n = p->audio[index].count;
	fab_unlock(&p->audio[index].lock, flags);
	return n;
}

int pcm_GetOneFrame(struct fab_core *c, u32 index, struct pcm_frame_out *frame,
		    u32 wantlen)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	struct pcm_frame *f;
	unsigned long flags = 0;

	if (!p)
		return PCM_ERR_OFF;
	if (index >= PCM_CHANNELS || wantlen == 0) {
		FAB_ERR(FAB_CAT_PCM, "Audio [%d] invalid parameters!\n", index);
		return -3;
	}
	// Zeroed first, so an empty queue returns 0 with frame->len 0.
	memset(frame, 0, sizeof(*frame));
	fab_lock(&p->audio[index].lock, flags);
	f = p->audio[index].head;
	if (f) {
		p->audio[index].head = f->next;
		if (!f->next)
			p->audio[index].tail = NULL;
		p->audio[index].count--;
		c->stats->app_read_count[index]++;
	}
	fab_unlock(&p->audio[index].lock, flags);
	if (!f)
		return 0;
	// A frame longer than wantlen is cut to wantlen, and the rest of it is discarded. The copy
	// runs outside the lock.
	frame->len = FAB_MIN(f->len, wantlen);
	frame->pts = f->pts;
	memcpy(frame->data, f->data, frame->len);
	pcm_free_frame(f);
	return 0;
}

/* ---- interrupt service ---- */

static void pcm_capture_block(struct fab_core *c, struct pcm_ctrl *p, u32 i,
			      bool pong)
{
	struct pcm_slot *s = &p->slot[i];
	u32 lo = 0, hi = 0;
	// Each PCM channel owns PCM_CHANNEL_AREA bytes of the DMA area, and its pong half starts
	// PCM_PONG_OFFSET into that area.
	u32 offset = i * PCM_CHANNEL_AREA + (pong ? PCM_PONG_OFFSET : 0);

	if (pong) {
		c->stats->pong_count[i]++;
		REG_Read(c, PCM_REG_PTS_PONG_LO(i), &lo);
		REG_Read(c, PCM_REG_PTS_PONG_HI(i), &hi);
	} else {
		c->stats->ping_count[i]++;
		REG_Read(c, PCM_REG_PTS_PING_LO(i), &lo);
		REG_Read(c, PCM_REG_PTS_PING_HI(i), &hi);
	}
	// The PTS has 33 bits: bit 0 of the high register becomes bit 32, and the low register fills
	// bits 0 to 31.
	s->pts = ((u64)(hi & 1) << 32) | lo;
	fab_memcpy_fromio(s->buf, (const u8 __iomem *)p->dma + offset,
			  PCM_BLOCK_BYTES);
	s->len = PCM_BLOCK_BYTES;
}

static struct pcm_frame *pcm_new_frame(u32 k, const u8 *src, u64 pts)
{
	// Allocated atomically because pcm_save_block calls this with the channel lock held.
	struct pcm_frame *f = fab_alloc_atomic(sizeof(*f));

	if (!f) {
		FAB_ERR(FAB_CAT_PCM, "Audio [%d] malloc buffer node failed!\n", k);
		return NULL;
	}
	f->data = fab_alloc_atomic(PCM_FRAME_BYTES);
	if (!f->data) {
		FAB_ERR(FAB_CAT_PCM, "Audio [%d] malloc buffer data area failed!\n", k);
		fab_free(f);
		return NULL;
	}
	memcpy(f->data, src, PCM_FRAME_BYTES);
	f->next = NULL;
	f->channel = k;
	f->len = PCM_FRAME_BYTES;
	f->pts = pts & PCM_PTS_MASK;
	return f;
}

/* Queues one captured block on audio channel k; false when it was dropped. */
static bool pcm_save_block(struct fab_core *c, struct pcm_ctrl *p, u32 k,
			   const struct pcm_slot *s)
{
	struct pcm_audio *a = &p->audio[k];
	unsigned long flags = 0;
	u64 pts = s->pts;
	u32 n, j;
	bool ok = true;

	// A length that is not a whole number of frames is rejected before the lock is taken.
	if (s->len % PCM_FRAME_BYTES) {
		FAB_ERR(FAB_CAT_PCM, "Audio [%d] pcmlen bad len [%d]!\n", k,
			READ_ONCE(a->len));
		return false;
	}
	n = s->len / PCM_FRAME_BYTES;

	fab_lock(&a->lock, flags);
	/* A block that does not fit whole is dropped whole. */
	if (a->count + n > a->capacity) {
		ok = false;
	} else {
		for (j = 0; j < n; j++) {
			struct pcm_frame *f;

			f = pcm_new_frame(k, s->buf + j * PCM_FRAME_BYTES, pts);
			if (!f) {
				ok = false;
				break;
			}
			if (a->tail)
				a->tail->next = f;
			else
				a->head = f;
			a->tail = f;
			a->count++;
			c->stats->buffer_frame_count[k] = (int)a->count;
			// Frame j of the block gets the block's PTS plus j * pts_step. pcm_new_frame masks
			// each value with PCM_PTS_MASK.
			pts += a->pts_step;
		}
	}
	fab_unlock(&a->lock, flags);
	return ok;
}

void pcm_INTService(struct fab_core *c)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	u32 status = 0;
	u32 i, k;

	if (!p)
		return;
	// If the flag is already held, this interrupt is skipped entirely: its status is neither read
	// nor acknowledged.
	if (!fab_flag_try_set(&c->g_IsCapture)) {
		FAB_INFO(FAB_CAT_PCM, "irq busy\n");
		return;
	}

	REG_Read(c, PCM_REG_STATUS, &status);
	// The status is written back as the acknowledgement, held for PCM_ACK_SETTLE_NS, then cleared
	// to 0.
	REG_Write(c, PCM_REG_ACK, status);
	fab_settle(PCM_ACK_SETTLE_NS);
	REG_Write(c, PCM_REG_ACK, 0);

	for (i = 0; i < PCM_CHANNELS; i++) {
		// Each PCM channel has two status bits. Low bit set means pong; only the high bit set
		// means ping. For example, status 0x6 gives channel 0 bits 2, which is ping, and channel 1
		// bits 1, which is pong.
		u32 bits = (status >> (2 * i)) & 3;
		struct pcm_slot *s = &p->slot[i];

		if (!bits) {
			// A channel without an interrupt gets an empty, zeroed slot, so any audio channel
			// sourced from it skips this round.
			s->len = 0;
			memset(s->buf, 0, PCM_BLOCK_BYTES);
			continue;
		}
		c->stats->int_count[i]++;
		pcm_capture_block(c, p, i, bits & 1);
	}

	for (k = 0; k < PCM_CHANNELS; k++) {
		struct pcm_audio *a = &p->audio[k];
		// Several audio channels may share one source slot, and each queues its own copy of the
		// frames.
		u32 src = READ_ONCE(a->source);
		const struct pcm_slot *s = &p->slot[src];

		if (!READ_ONCE(a->enable) || !s->len) {
			if (k == 0)
				FAB_INFO(FAB_CAT_PCM, "ch%d can't capture %d %d!\n",
					 k, a->enable, s->len);
			continue;
		}
		if (!pcm_save_block(c, p, k, s))
			FAB_ERR(FAB_CAT_PCM, "Audio [%d] source [%d] save failed\n",
				k, src);
	}

	fab_flag_clear(&c->g_IsCapture);
}

/* Wakes the reader of every channel that holds more than a frame's worth. */
void pcm_SignalWaiting(struct fab_core *c)
{
	struct pcm_ctrl *p = pcm_ctrl(c);
	u32 k;

	if (!p)
		return;
	for (k = 0; k < PCM_CHANNELS; k++) {
		struct pcm_audio *a = &p->audio[k];
		unsigned long flags = 0;

		fab_lock(&a->lock, flags);
		// The count must exceed len / PCM_FRAME_BYTES. For example, with len 1024, a reader is
		// woken once 5 frames are waiting. This runs on every timer-driven work pass.
		if (a->event && a->count > READ_ONCE(a->len) / PCM_FRAME_BYTES) {
			fab_event_signal(a->event);
			c->stats->event_count[k]++;
		}
		fab_unlock(&a->lock, flags);
	}
}
