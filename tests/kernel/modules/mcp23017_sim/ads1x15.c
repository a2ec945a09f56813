// SPDX-License-Identifier: GPL-2.0
/*
 * ADS1115 and ADS1015 analog-to-digital converters at 0x48..0x4B on the bus
 * model's adapter: the pointer register and the four registers behind it
 * (conversion, config, Lo_thresh, Hi_thresh), single-shot and continuous
 * conversions that take the time their data rate gives (an hrtimer, and a
 * look at the clock whenever the converter is used; the conversion register
 * keeps its old value until a conversion ends), the
 * input multiplexer and the gain amplifier over four input voltages a test
 * sets through debugfs, and the ALERT/RDY pin in its conversion-ready mode,
 * whose level a test reads (and polls) to drive a GPIO line with it. The
 * threshold comparator itself is not modelled.
 * README.md next to this file describes the interface.
 */

#include <linux/debugfs.h>
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "sim.h"

#define ADC_FIRST_ADDR	0x48
#define ADCS		4		/* 0x48..0x4B: ADDR tied to GND, VDD, SDA, SCL */
#define CHANNELS	4

#define REG_CONVERSION	0
#define REG_CONFIG	1
#define REG_LO_THRESH	2
#define REG_HI_THRESH	3

#define CFG_OS		0x8000
#define CFG_MODE	0x0100	/* 1: single-shot (power-down between conversions) */
#define CFG_COMP_POL	0x0008	/* 1: ALERT/RDY active high */
#define CFG_COMP_QUE	0x0003	/* 11: comparator off, ALERT/RDY high-impedance */
#define CFG_POWER_ON	0x8583
#define LO_POWER_ON	0x8000
#define HI_POWER_ON	0x7fff

/*
 * Input voltages are kept in units of 1/256 mV, in which every full-scale
 * range and code step of both chips is a whole number.
 */
#define UNITS_PER_MV	256
#define INPUT_LIMIT_MV	6144

/* Full-scale range of each PGA setting, in those units (101..111 are all ±0.256 V). */
static const s32 pga_fs[8] = {
	6144 * UNITS_PER_MV, 4096 * UNITS_PER_MV, 2048 * UNITS_PER_MV, 1024 * UNITS_PER_MV,
	512 * UNITS_PER_MV, 256 * UNITS_PER_MV, 256 * UNITS_PER_MV, 256 * UNITS_PER_MV,
};

/* Samples per second of each DR setting. */
static const unsigned int rates_1115[8] = { 8, 16, 32, 64, 128, 250, 475, 860 };
static const unsigned int rates_1015[8] = { 128, 250, 490, 920, 1600, 2400, 3300, 3300 };

/* MUX: the positive input and the negative one (-1: GND) of each setting. */
static const s8 mux_inputs[8][2] = {
	{ 0, 1 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 0, -1 }, { 1, -1 }, { 2, -1 }, { 3, -1 },
};

static const char *const adc_kind_names[] = { "ads1115", "ads1015" };

struct adc {
	bool present;
	bool silent;		/* off the bus: acknowledges nothing, keeps converting */
	bool ads1015;
	u8 addr;
	u8 ptr;			/* pointer register: which register a read returns */
	u16 config;		/* as written, OS aside (OS reads as the conversion state) */
	u16 lo, hi, conv;
	s32 ain[CHANNELS];	/* input voltages, 1/256 mV */
	bool converting;
	u16 conv_config;	/* the config a conversion under way started with */
	ktime_t ends;		/* when the conversion under way is done */
	bool ready;		/* single-shot: a conversion ended and no other started since */
	u32 pulses;		/* continuous: conversion-ready pulses so far */
	u32 conversions;	/* conversions completed since load */
	u32 early_reads;	/* conversion register reads during a single-shot conversion */
	u32 seq;		/* counts changes of ALERT/RDY, for poll */
	struct hrtimer timer;
	struct msg_log log;
	struct dentry *dir;
};

/* The converters' state, for transfers, their timers and debugfs. */
static DEFINE_SPINLOCK(adc_lock);
static DECLARE_WAIT_QUEUE_HEAD(adc_rdy_wait);
static struct adc adc[ADCS];

static int adcs[ADCS];
static int n_adcs;
module_param_array(adcs, int, &n_adcs, 0444);
MODULE_PARM_DESC(adcs, "addresses of the converters present, 0x48..0x4B (default: none)");

static char *adc_types[ADCS];
static int n_adc_types;
module_param_array(adc_types, charp, &n_adc_types, 0444);
MODULE_PARM_DESC(adc_types, "the type of each converter of adcs, in its order: ads1115 (default), ads1015");

static unsigned int rate_of(const struct adc *a, u16 config)
{
	return (a->ads1015 ? rates_1015 : rates_1115)[(config >> 5) & 7];
}

/* One code step at a PGA setting: full scale over 2^15 (16 bits) or 2^11 (12 bits). */
static s32 step_of(const struct adc *a, u16 config)
{
	return pga_fs[(config >> 9) & 7] >> (a->ads1015 ? 11 : 15);
}

static s32 code_limit(const struct adc *a)
{
	return a->ads1015 ? 2047 : 32767;
}

/* The conversion register's value for a code: the ADS1015's 12 bits left-justified. */
static u16 code_to_reg(const struct adc *a, s32 code)
{
	return (u16)(a->ads1015 ? code * 16 : code);
}

/* The result of a conversion with this config of the inputs as they are now, as a code. */
static s32 convert(const struct adc *a, u16 config)
{
	const s8 *in = mux_inputs[(config >> 12) & 7];
	s32 v = a->ain[in[0]] - (in[1] < 0 ? 0 : a->ain[in[1]]);
	s32 step = step_of(a, config);
	/* Rounded down, also below zero; beyond full scale the result clips. */
	s32 code = v >= 0 ? v / step : -((-v + step - 1) / step);

	return clamp(code, -code_limit(a) - 1, code_limit(a));
}

/* ALERT/RDY tells of finished conversions: Hi_thresh MSB 1, Lo_thresh MSB 0, comparator queue on. */
static bool rdy_mode(const struct adc *a)
{
	return (a->hi & 0x8000) && !(a->lo & 0x8000) && (a->config & CFG_COMP_QUE) != CFG_COMP_QUE;
}

/*
 * The pin's level with its pull-up: high-impedance (high) with the
 * comparator queue off; else asserted at COMP_POL's level after a
 * single-shot conversion in conversion-ready mode, the other level otherwise.
 */
static int rdy_level(const struct adc *a)
{
	int active = !!(a->config & CFG_COMP_POL);

	if ((a->config & CFG_COMP_QUE) == CFG_COMP_QUE)
		return 1;
	return rdy_mode(a) && a->ready ? active : !active;
}

static void rdy_changed(struct adc *a)
{
	a->seq++;
	wake_up_interruptible(&adc_rdy_wait);
}

/* A conversion that starts at from, with the config as it is now. */
static void start_conversion_at(struct adc *a, ktime_t from)
{
	a->converting = true;
	a->conv_config = a->config;
	a->ready = false;
	a->ends = ktime_add_ns(from, div_u64(NSEC_PER_SEC + rate_of(a, a->config) - 1, rate_of(a, a->config)));
	hrtimer_start(&a->timer, a->ends, HRTIMER_MODE_ABS);
	rdy_changed(a);
}

static void start_conversion(struct adc *a)
{
	start_conversion_at(a, ktime_get());
}

/* Continuous conversions missed by more than this are dropped, not replayed. */
#define CATCH_UP_LIMIT	64

/*
 * Every conversion whose time is over ends: its result lands in the
 * conversion register; in continuous mode the next one starts where it
 * ended, with the config as it is now. This runs from the timer and before
 * anything looks at the converter, so that a conversion is over by its time
 * alone, however late an emulated CPU takes the timer's interrupt.
 */
static void catch_up(struct adc *a)
{
	ktime_t now = ktime_get();
	int n = 0;

	while (a->converting && ktime_compare(now, a->ends) >= 0) {
		a->conv = code_to_reg(a, convert(a, a->conv_config));
		a->conversions++;
		a->converting = false;
		if (!(a->config & CFG_MODE)) {
			if (rdy_mode(a))
				a->pulses++;
			start_conversion_at(a, ++n < CATCH_UP_LIMIT ? a->ends : now);
		} else {
			a->ready = true;
			rdy_changed(a);
		}
	}
}

static enum hrtimer_restart conversion_done(struct hrtimer *t)
{
	struct adc *a = container_of(t, struct adc, timer);
	unsigned long flags;

	spin_lock_irqsave(&adc_lock, flags);
	catch_up(a);
	spin_unlock_irqrestore(&adc_lock, flags);
	return HRTIMER_NORESTART;
}

static void adc_reset(struct adc *a)
{
	a->converting = false;
	hrtimer_try_to_cancel(&a->timer);
	a->ptr = REG_CONVERSION;
	a->config = CFG_POWER_ON & ~CFG_OS;
	a->lo = LO_POWER_ON;
	a->hi = HI_POWER_ON;
	a->conv = 0;
	a->ready = false;
	rdy_changed(a);
}

/* OS reads 0 while a conversion is under way (always, in continuous mode). */
static u16 reg_value(const struct adc *a, int reg)
{
	switch (reg) {
	case REG_CONVERSION:
		return a->conv;
	case REG_CONFIG:
		return a->config | (a->converting ? 0 : CFG_OS);
	case REG_LO_THRESH:
		return a->lo;
	default:
		return a->hi;
	}
}

static void write_reg(struct adc *a, int reg, u16 v)
{
	switch (reg) {
	case REG_CONVERSION:
		return;		/* read-only */
	case REG_CONFIG:
		a->config = v & ~CFG_OS;
		/*
		 * Continuous mode converts on its own; in single-shot mode OS
		 * starts one. A conversion under way runs to its end with the
		 * settings it started with.
		 */
		if (!a->converting && (!(v & CFG_MODE) || (v & CFG_OS)))
			start_conversion(a);
		break;
	case REG_LO_THRESH:
		a->lo = v;
		break;
	case REG_HI_THRESH:
		a->hi = v;
		break;
	}
	rdy_changed(a);
}

/* ---- the bus -------------------------------------------------------------- */

bool adc_address(u16 addr, u16 flags)
{
	return !(flags & I2C_M_TEN) && addr >= ADC_FIRST_ADDR && addr < ADC_FIRST_ADDR + ADCS;
}

/*
 * A write's first byte sets the pointer (bits 1:0; the others are reserved),
 * two more bytes write the register it names, MSB first; further bytes are
 * ignored. A read returns the register at the pointer, MSB first, over and
 * over for as many bytes as it asks.
 */
int adc_msg(struct i2c_msg *m)
{
	struct adc *a = &adc[m->addr - ADC_FIRST_ADDR];
	struct log_entry *e;
	unsigned long flags;
	u8 start;
	int j;

	spin_lock_irqsave(&adc_lock, flags);
	if (!a->present || a->silent) {
		spin_unlock_irqrestore(&adc_lock, flags);
		return -ENXIO;
	}
	catch_up(a);
	start = a->ptr;
	if (m->flags & I2C_M_RD) {
		u16 v = reg_value(a, a->ptr);

		/* It gives the last result, not the one under way: a reader's mistake to count. */
		if (a->ptr == REG_CONVERSION && a->converting && (a->conv_config & CFG_MODE))
			a->early_reads++;

		for (j = 0; j < m->len; j++)
			m->buf[j] = j % 2 ? v & 0xff : v >> 8;
	} else {
		if (m->len >= 1)
			a->ptr = m->buf[0] & 3;
		if (m->len >= 3)
			write_reg(a, a->ptr, m->buf[1] << 8 | m->buf[2]);
	}
	e = log_next(&a->log);
	e->read = !!(m->flags & I2C_M_RD);
	e->reg = start;
	e->len = m->len;
	memcpy(e->data, m->buf, min_t(u16, m->len, LOG_BYTES));
	spin_unlock_irqrestore(&adc_lock, flags);
	return 0;
}

/* ---- debugfs -------------------------------------------------------------- */

/* The files of one channel know their converter and channel by this. */
struct channel_ref {
	struct adc *a;
	int ch;
};

static struct channel_ref channel_refs[ADCS][CHANNELS];

static ssize_t text_out(char __user *ubuf, size_t n, loff_t *pos, const char *text)
{
	return simple_read_from_buffer(ubuf, n, pos, text, strlen(text));
}

/* ainN: the input's voltage in millivolts, three decimals (rounded toward zero). */
static ssize_t ain_read(struct file *f, char __user *ubuf, size_t n, loff_t *pos)
{
	struct channel_ref *r = f->private_data;
	unsigned long flags;
	char text[24];
	s32 v;

	spin_lock_irqsave(&adc_lock, flags);
	v = r->a->ain[r->ch];
	spin_unlock_irqrestore(&adc_lock, flags);
	snprintf(text, sizeof(text), "%s%d.%03d\n", v < 0 ? "-" : "", abs(v) / UNITS_PER_MV,
		 abs(v) % UNITS_PER_MV * 1000 / UNITS_PER_MV);
	return text_out(ubuf, n, pos, text);
}

static ssize_t ain_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct channel_ref *r = f->private_data;
	unsigned long flags;
	int mv, err;

	err = kstrtoint_from_user(ubuf, n, 10, &mv);
	if (err)
		return err;
	if (mv < -INPUT_LIMIT_MV || mv > INPUT_LIMIT_MV)
		return -ERANGE;
	spin_lock_irqsave(&adc_lock, flags);
	catch_up(r->a);	/* a conversion whose time is over took the old voltage */
	r->a->ain[r->ch] = mv * UNITS_PER_MV;
	spin_unlock_irqrestore(&adc_lock, flags);
	return n;
}

/*
 * The config of a single-ended conversion of a channel at ±4.096 V: the
 * scale of the raw files whatever the PGA in force, so that a test's codes
 * mean the same before and after the config is written.
 */
#define RAW_PGA		(1 << 9)

static u16 single_ended(int ch)
{
	return (4 + ch) << 12 | RAW_PGA;
}

/*
 * rawN: the code a single-ended conversion of the channel gives at ±4.096 V
 * (16 bits, or the ADS1015's 12); writing a code sets the input to the
 * voltage that gives it.
 */
static ssize_t raw_read(struct file *f, char __user *ubuf, size_t n, loff_t *pos)
{
	struct channel_ref *r = f->private_data;
	unsigned long flags;
	char text[16];
	s32 code;

	spin_lock_irqsave(&adc_lock, flags);
	code = convert(r->a, single_ended(r->ch));
	spin_unlock_irqrestore(&adc_lock, flags);
	snprintf(text, sizeof(text), "%d\n", code);
	return text_out(ubuf, n, pos, text);
}

static ssize_t raw_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct channel_ref *r = f->private_data;
	unsigned long flags;
	int code, err;

	err = kstrtoint_from_user(ubuf, n, 10, &code);
	if (err)
		return err;
	if (code < -code_limit(r->a) - 1 || code > code_limit(r->a))
		return -ERANGE;
	spin_lock_irqsave(&adc_lock, flags);
	catch_up(r->a);
	r->a->ain[r->ch] = code * step_of(r->a, single_ended(r->ch));
	spin_unlock_irqrestore(&adc_lock, flags);
	return n;
}

static const struct file_operations ain_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = ain_read,
	.write = ain_write,
	.llseek = default_llseek,
};

static const struct file_operations raw_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = raw_read,
	.write = raw_write,
	.llseek = default_llseek,
};

static int regs_show(struct seq_file *s, void *unused)
{
	struct adc *a = s->private;
	unsigned long flags;
	u16 v[4];
	int r, ptr, level;

	spin_lock_irqsave(&adc_lock, flags);
	catch_up(a);
	for (r = 0; r < 4; r++)
		v[r] = reg_value(a, r);
	ptr = a->ptr;
	level = rdy_level(a);
	spin_unlock_irqrestore(&adc_lock, flags);
	seq_printf(s, "CONVERSION %04x\nCONFIG %04x\nLO_THRESH %04x\nHI_THRESH %04x\nPOINTER %02x\nALERT %d\n",
		   v[0], v[1], v[2], v[3], ptr, level);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(regs);

/* conversions: "DONE EARLY", conversions completed and early reads, since load. */
static int conversions_show(struct seq_file *s, void *unused)
{
	struct adc *a = s->private;
	unsigned long flags;
	u32 n, early;

	spin_lock_irqsave(&adc_lock, flags);
	catch_up(a);
	n = a->conversions;
	early = a->early_reads;
	spin_unlock_irqrestore(&adc_lock, flags);
	seq_printf(s, "%u %u\n", n, early);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(conversions);

/*
 * rdy: "LEVEL PULSES", the ALERT/RDY pin's level (1 high) and the
 * continuous mode's conversion-ready pulses so far (each too short to show
 * as a level). poll() reports it readable once it changed since this
 * opener last read it.
 */
struct rdy_reader {
	struct adc *a;
	u32 seen;
};

static int rdy_open(struct inode *inode, struct file *f)
{
	struct rdy_reader *r = kzalloc(sizeof(*r), GFP_KERNEL);

	if (!r)
		return -ENOMEM;
	r->a = inode->i_private;
	r->seen = r->a->seq - 1;	/* the first poll finds it readable */
	f->private_data = r;
	return 0;
}

static int rdy_release(struct inode *inode, struct file *f)
{
	kfree(f->private_data);
	return 0;
}

static ssize_t rdy_read(struct file *f, char __user *ubuf, size_t n, loff_t *pos)
{
	struct rdy_reader *r = f->private_data;
	unsigned long flags;
	char text[24];

	spin_lock_irqsave(&adc_lock, flags);
	catch_up(r->a);
	r->seen = r->a->seq;
	snprintf(text, sizeof(text), "%d %u\n", rdy_level(r->a), r->a->pulses);
	spin_unlock_irqrestore(&adc_lock, flags);
	return text_out(ubuf, n, pos, text);
}

static __poll_t rdy_poll(struct file *f, poll_table *wait)
{
	struct rdy_reader *r = f->private_data;

	poll_wait(f, &adc_rdy_wait, wait);
	return READ_ONCE(r->a->seq) != r->seen ? EPOLLIN | EPOLLRDNORM : 0;
}

static const struct file_operations rdy_fops = {
	.owner = THIS_MODULE,
	.open = rdy_open,
	.release = rdy_release,
	.read = rdy_read,
	.poll = rdy_poll,
	.llseek = default_llseek,
};

static ssize_t reset_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct adc *a = f->private_data;
	unsigned long flags;
	bool yes;
	int err;

	err = kstrtobool_from_user(ubuf, n, &yes);
	if (err)
		return err;
	if (!yes)
		return -EINVAL;
	spin_lock_irqsave(&adc_lock, flags);
	adc_reset(a);
	spin_unlock_irqrestore(&adc_lock, flags);
	return n;
}

static const struct file_operations reset_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = reset_write,
	.llseek = noop_llseek,
};

static ssize_t answers_read(struct file *f, char __user *ubuf, size_t n, loff_t *pos)
{
	struct adc *a = f->private_data;

	return text_out(ubuf, n, pos, READ_ONCE(a->silent) ? "0\n" : "1\n");
}

static ssize_t answers_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct adc *a = f->private_data;
	unsigned long flags;
	u8 answers;
	int err;

	err = kstrtou8_from_user(ubuf, n, 10, &answers);
	if (err)
		return err;
	if (answers > 1)
		return -EINVAL;
	spin_lock_irqsave(&adc_lock, flags);
	a->silent = !answers;
	spin_unlock_irqrestore(&adc_lock, flags);
	return n;
}

static const struct file_operations answers_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = answers_read,
	.write = answers_write,
	.llseek = default_llseek,
};

/*
 * The log is printed from a copy: seq_file may sleep, and the converters'
 * lock is a spinlock (their timers take it).
 */
static int log_show(struct seq_file *s, void *unused)
{
	struct adc *a = s->private;
	struct msg_log copy;
	unsigned long flags;

	copy.entry = kmalloc_array(LOG_ENTRIES, sizeof(*copy.entry), GFP_KERNEL);
	if (!copy.entry)
		return -ENOMEM;
	spin_lock_irqsave(&adc_lock, flags);
	memcpy(copy.entry, a->log.entry, LOG_ENTRIES * sizeof(*copy.entry));
	copy.head = a->log.head;
	copy.count = a->log.count;
	spin_unlock_irqrestore(&adc_lock, flags);
	log_print(s, &copy, false, true);
	kfree(copy.entry);
	return 0;
}

static int log_open(struct inode *inode, struct file *f)
{
	return single_open(f, log_show, inode->i_private);
}

static ssize_t log_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct adc *a = ((struct seq_file *)f->private_data)->private;
	unsigned long flags;

	spin_lock_irqsave(&adc_lock, flags);
	a->log.head = 0;
	a->log.count = 0;
	spin_unlock_irqrestore(&adc_lock, flags);
	return n;
}

static const struct file_operations log_fops = {
	.owner = THIS_MODULE,
	.open = log_open,
	.read = seq_read,
	.write = log_write,
	.llseek = seq_lseek,
	.release = single_release,
};

void adc_create_debugfs(struct dentry *root)
{
	char name[8];
	int i, ch;

	for (i = 0; i < ADCS; i++) {
		struct adc *a = &adc[i];

		if (!a->present)
			continue;
		snprintf(name, sizeof(name), "0x%02x", a->addr);
		a->dir = debugfs_create_dir(name, root);
		for (ch = 0; ch < CHANNELS; ch++) {
			channel_refs[i][ch] = (struct channel_ref){ a, ch };
			snprintf(name, sizeof(name), "ain%d", ch);
			debugfs_create_file(name, 0600, a->dir, &channel_refs[i][ch], &ain_fops);
			snprintf(name, sizeof(name), "raw%d", ch);
			debugfs_create_file(name, 0600, a->dir, &channel_refs[i][ch], &raw_fops);
		}
		debugfs_create_file("regs", 0400, a->dir, a, &regs_fops);
		debugfs_create_file("conversions", 0400, a->dir, a, &conversions_fops);
		debugfs_create_file("rdy", 0400, a->dir, a, &rdy_fops);
		debugfs_create_file("reset", 0200, a->dir, a, &reset_fops);
		debugfs_create_file("answers", 0600, a->dir, a, &answers_fops);
		debugfs_create_file("log", 0600, a->dir, a, &log_fops);
	}
}

/* ---- set-up and teardown --------------------------------------------------- */

int adc_setup(void)
{
	int i, kind;

	if (n_adc_types > n_adcs) {
		pr_err("mcp23017_sim: more adc_types than adcs\n");
		return -EINVAL;
	}
	for (i = 0; i < n_adcs; i++) {
		if (!adc_address(adcs[i], 0)) {
			pr_err("mcp23017_sim: converter address 0x%x is not in 0x48..0x4B\n", adcs[i]);
			return -EINVAL;
		}
		if (i < n_adc_types &&
		    match_string(adc_kind_names, ARRAY_SIZE(adc_kind_names), adc_types[i]) < 0) {
			pr_err("mcp23017_sim: unknown converter type %s\n", adc_types[i]);
			return -EINVAL;
		}
	}
	for (i = 0; i < ADCS; i++) {
		adc[i].addr = ADC_FIRST_ADDR + i;
		hrtimer_init(&adc[i].timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		adc[i].timer.function = conversion_done;
	}
	for (i = 0; i < n_adcs; i++) {
		struct adc *a = &adc[adcs[i] - ADC_FIRST_ADDR];

		kind = i < n_adc_types ? match_string(adc_kind_names, ARRAY_SIZE(adc_kind_names), adc_types[i]) : 0;
		a->present = true;
		a->ads1015 = kind == 1;
		a->log.entry = kcalloc(LOG_ENTRIES, sizeof(*a->log.entry), GFP_KERNEL);
		if (!a->log.entry) {
			adc_teardown();
			return -ENOMEM;
		}
		adc_reset(a);
	}
	return 0;
}

void adc_teardown(void)
{
	unsigned long flags;
	int i;

	for (i = 0; i < ADCS; i++) {
		spin_lock_irqsave(&adc_lock, flags);
		adc[i].converting = false;
		spin_unlock_irqrestore(&adc_lock, flags);
		hrtimer_cancel(&adc[i].timer);
		kfree(adc[i].log.entry);
		adc[i].log.entry = NULL;
	}
}
