/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the bus model's files share: the message log every device on the
 * adapter keeps, and the analog-to-digital converters' part of the adapter
 * (ads1x15.c), which the transfer function hands the messages to 0x48..0x4B.
 */
#ifndef MCP23017_SIM_H
#define MCP23017_SIM_H

#include <linux/dcache.h>
#include <linux/i2c.h>
#include <linux/seq_file.h>
#include <linux/types.h>

/* Messages kept per device in its log, and data bytes kept per message. */
#define LOG_ENTRIES	256
#define LOG_BYTES	64

struct log_entry {
	u8 read;	/* 1: read message, 0: write message */
	u8 reg;		/* read: pointer at the start of the message */
	u16 len;	/* data bytes in the message */
	u16 addr;	/* stray log only: where the message went */
	u8 data[LOG_BYTES];
};

/* The last LOG_ENTRIES messages, oldest first from head - count. */
struct msg_log {
	struct log_entry *entry;
	unsigned int head;	/* next slot to fill */
	unsigned int count;
};

struct log_entry *log_next(struct msg_log *l);
/* A stray log line starts with the address; a device without a pointer logs reads without one. */
void log_print(struct seq_file *s, const struct msg_log *l, bool stray, bool pointer);

/* ---- the converters (ads1x15.c) ---- */

/* Checks the adcs= and adc_types= parameters and sets the converters up; 0 or -errno. */
int adc_setup(void);
void adc_create_debugfs(struct dentry *root);
/* After the adapter and the debugfs files are gone: stops the conversions, frees. */
void adc_teardown(void);
/* Whether a message to addr is a converter's business (0x48..0x4B). */
bool adc_address(u16 addr, u16 flags);
/* One message to a converter: 0, or -ENXIO when none answers there. */
int adc_msg(struct i2c_msg *m);

#endif
