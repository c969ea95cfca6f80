// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel side of the PCM engine and the message interrupt: interrupt lines,
 * the timer and work item that wake readers, and the message tasklet. None
 * of it runs unless its start routine is called.
 */
#include <linux/gpio.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/timer.h>
#include <linux/workqueue.h>

#include "fabric_kernel.h"
#include "fabric_pcm.h"

#define PCM_IRQ			163
#define PCM_IRQ_NAME		"zelkor_zynq"
#define COMM_GPIO		968
#define COMM_GPIO_NAME		"comm_gpio"
#define COMM_IRQ_NAME		"zynq_comm_irq"

static struct timer_list pcm_timer;
static struct work_struct pcm_work;
static void __iomem *pcm_dma;
static bool pcm_running;
static bool pcm_stopping;
static bool pcm_irq_held;

static struct tasklet_struct comm_tasklet;
static bool comm_running;
static int comm_irq;

static void pcm_timer_function(struct timer_list *t)
{
	if (READ_ONCE(pcm_stopping))
		return;
	if (!schedule_work(&pcm_work))
		FAB_INFO(FAB_CAT_PCM, "<0> cannot schedule work !!!\n");
}

static void pcm_WorkTask(struct work_struct *work)
{
	/* Runs again on the next tick for as long as the engine runs. */
	if (!READ_ONCE(pcm_stopping))
		mod_timer(&pcm_timer, jiffies);
	pcm_SignalWaiting(&logic_core);
}

static irqreturn_t pcm_irq_thread(int irq, void *dev)
{
	pcm_INTService(dev);
	return IRQ_HANDLED;
}

int pcm_CreateTimerTask(void)
{
	int ret;

	if (pcm_running)
		return 0;
	if (!sim_windows_enabled() && !IS_ENABLED(CONFIG_ARM))
		return -ENODEV;
	pcm_dma = fab_map_window(pcm_phys, PCM_DMA_BYTES);
	if (!pcm_dma) {
		FAB_ERR(FAB_CAT_PCM, "Can't map the memory to pcm space.\n");
		return -1;
	}
	FAB_INFO(FAB_CAT_PCM, "mmap pcm address  0x%x => 0x%x\n",
		 (unsigned int)pcm_phys, (unsigned int)(uintptr_t)pcm_dma);
	ret = pcm_Init(&logic_core, pcm_dma, pcm_enable);
	if (ret) {
		fab_unmap_window(pcm_dma);
		pcm_dma = NULL;
		return ret;
	}

	WRITE_ONCE(pcm_stopping, false);
	INIT_WORK(&pcm_work, pcm_WorkTask);
	timer_setup(&pcm_timer, pcm_timer_function, 0);
	mod_timer(&pcm_timer, jiffies);

	/* The block copy and frame queueing run in the interrupt thread. */
	ret = request_threaded_irq(PCM_IRQ, NULL, pcm_irq_thread,
				   IRQF_TRIGGER_HIGH | IRQF_ONESHOT,
				   PCM_IRQ_NAME, &logic_core);
	if (ret)
		printk("irq_ioctl: Could not allocate interrupt\n");
	pcm_irq_held = !ret;
	pcm_running = true;
	return 0;
}

void pcm_DelTimerTask(void)
{
	if (!pcm_running)
		return;
	if (pcm_irq_held)
		free_irq(PCM_IRQ, &logic_core);
	pcm_irq_held = false;

	/* The timer and the work re-arm each other: stop the chain first,
	 * then wait out whichever of the two is still in flight. */
	WRITE_ONCE(pcm_stopping, true);
	del_timer_sync(&pcm_timer);
	cancel_work_sync(&pcm_work);
	del_timer_sync(&pcm_timer);

	pcm_Exit(&logic_core);
	fab_unmap_window(pcm_dma);
	pcm_dma = NULL;
	pcm_running = false;
}

static void comm_irq_tasklet(struct tasklet_struct *t)
{
	comm_ReadMessage(&logic_core);
}

static irqreturn_t comm_interrupt(int irq, void *dev)
{
	tasklet_schedule(&comm_tasklet);
	return IRQ_HANDLED;
}

int comm_Init(void)
{
	int ret;

	if (comm_running)
		return 0;
	ret = gpio_request(COMM_GPIO, COMM_GPIO_NAME);
	if (ret)
		return ret;
	ret = gpio_direction_input(COMM_GPIO);
	if (ret)
		goto err_gpio;
	comm_irq = gpio_to_irq(COMM_GPIO);
	if (comm_irq < 0) {
		ret = comm_irq;
		goto err_gpio;
	}
	tasklet_setup(&comm_tasklet, comm_irq_tasklet);
	ret = request_irq(comm_irq, comm_interrupt, IRQF_TRIGGER_RISING,
			  COMM_IRQ_NAME, &logic_core);
	if (ret)
		goto err_tasklet;
	comm_running = true;
	return 0;

err_tasklet:
	tasklet_kill(&comm_tasklet);
err_gpio:
	gpio_free(COMM_GPIO);
	return ret;
}

void comm_UnMap(void)
{
	if (!comm_running)
		return;
	free_irq(comm_irq, &logic_core);
	tasklet_kill(&comm_tasklet);
	comm_FreeMessages(&logic_core);
	gpio_free(COMM_GPIO);
	comm_running = false;
}
