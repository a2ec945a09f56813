// SPDX-License-Identifier: GPL-2.0
/*
 * Model of up to sixteen I2C port expanders behind an I2C adapter of its own
 * (bus 3, or the bus the bus= parameter names), so that the daemon's plain
 * read()/write() traffic on /dev/i2c-N can be run against a real kernel:
 * MCP23017 chips (the default) at 0x20..0x27, with their register files,
 * both IOCON.BANK layouts, sequential addressing and the interrupt-on-change
 * logic; MCP23008 chips there, port A's registers alone; and PCF8574,
 * PCF8575 (0x20..0x27) and PCF8574A (0x38..0x3F) chips, whose quasi-
 * bidirectional pins have a latch and no registers. The pin levels are set
 * and the chips inspected through debugfs.
 * Messages no chip answers are logged too, and an address can be claimed by a
 * client with a driver bound, as a kernel driver owning the address would.
 * Messages to 0x48..0x4B go to the analog-to-digital converters of
 * ads1x15.c. README.md next to this file describes the interface.
 */

#include <linux/debugfs.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "sim.h"

#define SIM_BUS_LIMIT	32	/* the buses the daemon can be told to use */
#define SIM_FIRST_ADDR	0x20
#define SIM_A_FIRST_ADDR	0x38	/* the PCF8574A's eight addresses */
#define SIM_CHIPS	16		/* 0x20..0x27, then 0x38..0x3F */

/* Addresses i2c-dev lets a process select, so the ones worth claiming. */
#define CLAIM_FIRST	0x08
#define CLAIM_LAST	0x77
#define CLAIM_NAME	"mcp23017_sim_claim"

#define IOCON_BANK	0x80
#define IOCON_MIRROR	0x40
#define IOCON_SEQOP	0x20

/*
 * Register index within one port, in the order of both layouts: with BANK=0
 * the address is index * 2 + port, with BANK=1 it is port * 0x10 + index.
 */
enum {
	R_IODIR, R_IPOL, R_GPINTEN, R_DEFVAL, R_INTCON, R_IOCON,
	R_GPPU, R_INTF, R_INTCAP, R_GPIO, R_OLAT, R_COUNT
};

static const char *const reg_names[R_COUNT] = {
	"IODIR", "IPOL", "GPINTEN", "DEFVAL", "INTCON", "IOCON",
	"GPPU", "INTF", "INTCAP", "GPIO", "OLAT"
};

enum sim_kind { K_MCP23017, K_MCP23008, K_PCF8574, K_PCF8575 };

static const char *const kind_names[] = { "mcp23017", "mcp23008", "pcf8574", "pcf8575" };

struct sim_chip {
	enum sim_kind kind;
	bool present;
	bool silent;	/* off the bus: acknowledges nothing, keeps its state */
	u8 addr;
	/* Port registers; R_IOCON and R_GPIO are unused, see iocon and pins. */
	u8 reg[2][R_COUNT];
	u8 iocon;
	u8 pins[2];	/* external pin levels, 1 = high */
	u8 ptr;		/* address pointer */
	/* PCF857x: the port bytes last written, and the levels last read or written. */
	u8 latch[2];
	u8 seen[2];
	struct msg_log log;
	struct dentry *dir;
};

struct sim {
	struct mutex lock;	/* the chips' state, for transfers and debugfs */
	struct i2c_adapter adap;
	struct sim_chip chip[SIM_CHIPS];
	struct msg_log stray;	/* messages to addresses no chip answers */
	/* Its own lock: registering a client must not hold up transfers. */
	struct mutex claim_lock;
	struct i2c_client *claim[CLAIM_LAST + 1];
	struct dentry *root;
};

static struct sim *sim;

static int addrs[SIM_CHIPS];
static int n_addrs;
module_param_array(addrs, int, &n_addrs, 0444);
MODULE_PARM_DESC(addrs, "addresses of the chips present, 0x20..0x27 and 0x38..0x3F (default: 0x20..0x27)");

static char *types[SIM_CHIPS];
static int n_types;
module_param_array(types, charp, &n_types, 0444);
MODULE_PARM_DESC(types, "the type of each chip of addrs, in its order: mcp23017 (default), mcp23008, pcf8574, pcf8575, pcf8574a");

static int bank;
module_param(bank, int, 0444);
MODULE_PARM_DESC(bank, "IOCON.BANK every chip starts with, 0 (power-on) or 1");

static int bus = 3;
module_param(bus, int, 0444);
MODULE_PARM_DESC(bus, "I2C bus number of the adapter, 0..31 (default 3)");

/* The chip table's index of an address, or -1. */
static int chip_index(int addr)
{
	if (addr >= SIM_FIRST_ADDR && addr < SIM_FIRST_ADDR + 8)
		return addr - SIM_FIRST_ADDR;
	if (addr >= SIM_A_FIRST_ADDR && addr < SIM_A_FIRST_ADDR + 8)
		return 8 + addr - SIM_A_FIRST_ADDR;
	return -1;
}

static bool is_pcf(const struct sim_chip *c)
{
	return c->kind == K_PCF8574 || c->kind == K_PCF8575;
}

static int pcf_ports(const struct sim_chip *c)
{
	return c->kind == K_PCF8575 ? 2 : 1;
}

/* ---- register file -------------------------------------------------------- */

/* An MCP23008 is always in the bank-separated layout of its one port. */
static void chip_reset(struct sim_chip *c, int layout)
{
	memset(c->reg, 0, sizeof(c->reg));
	c->reg[0][R_IODIR] = 0xff;
	c->reg[1][R_IODIR] = 0xff;
	c->iocon = layout && c->kind == K_MCP23017 ? IOCON_BANK : 0;
	c->ptr = 0;
	/* A PCF857x powers up with every pin high: inputs with the weak pull-up. */
	c->latch[0] = c->latch[1] = 0xff;
	c->seen[0] = c->pins[0];
	c->seen[1] = c->pins[1];
}

static int chip_layout(const struct sim_chip *c)
{
	return c->kind == K_MCP23008 ? 1 : !!(c->iocon & IOCON_BANK);
}

/* A PCF857x pin reads low when its latch drives it low or the board pulls it low. */
static u8 pcf_level(const struct sim_chip *c, int p)
{
	return c->pins[p] & c->latch[p];
}

/* INT: a pin that is an input (latch 1) moved since the port was last read or written. */
static bool pcf_int(const struct sim_chip *c)
{
	int p;

	for (p = 0; p < pcf_ports(c); p++)
		if ((pcf_level(c, p) ^ c->seen[p]) & c->latch[p])
			return true;
	return false;
}

static bool decode(int layout, u8 a, int *port, int *idx)
{
	if (!layout) {
		if (a > 0x15)
			return false;
		*port = a & 1;
		*idx = a >> 1;
		return true;
	}
	if ((a & 0x0f) > 0x0a || a > 0x1f)
		return false;
	*port = a >> 4;
	*idx = a & 0x0f;
	return true;
}

/* Where the pointer goes after a data byte, given the layout at message start. */
static u8 advance(int layout, bool seqop, u8 a)
{
	int port, idx;

	if (!decode(layout, a, &port, &idx))
		return seqop ? a : (u8)(a + 1);
	if (!layout) {
		if (seqop)
			return a ^ 1;	/* byte mode toggles within the A/B pair */
		return a == 0x15 ? 0x00 : a + 1;
	}
	if (seqop)
		return a;
	return idx == R_OLAT ? (u8)(port << 4) : a + 1;
}

static u8 port_value(struct sim_chip *c, int p)
{
	u8 dir = c->reg[p][R_IODIR];

	return (((c->pins[p] ^ c->reg[p][R_IPOL]) & dir) |
		(c->reg[p][R_OLAT] & ~dir));
}

static void raise_intf(struct sim_chip *c, int p, u8 bits)
{
	if (!bits)
		return;
	if (!c->reg[p][R_INTF])
		c->reg[p][R_INTCAP] = port_value(c, p);
	c->reg[p][R_INTF] |= bits;
}

/*
 * Pins compared with DEFVAL keep interrupting while they differ from it, so
 * this runs after anything that may start or end such a mismatch.
 */
static void compare_defval(struct sim_chip *c, int p)
{
	u8 *r = c->reg[p];

	raise_intf(c, p, (c->pins[p] ^ r[R_DEFVAL]) & r[R_IODIR] &
			 r[R_GPINTEN] & r[R_INTCON]);
}

static void set_pins(struct sim_chip *c, int p, u8 level)
{
	u8 *r = c->reg[p];
	u8 changed = c->pins[p] ^ level;

	c->pins[p] = level;
	if (is_pcf(c))
		return;
	raise_intf(c, p, changed & r[R_IODIR] & r[R_GPINTEN] & ~r[R_INTCON]);
	compare_defval(c, p);
}

static void clear_intf(struct sim_chip *c, int p)
{
	c->reg[p][R_INTF] = 0;
	compare_defval(c, p);
}

/* Register value as the bus would read it, without the side effects. */
static u8 peek(struct sim_chip *c, int p, int idx)
{
	if (idx == R_IOCON)
		return c->iocon;
	if (idx == R_GPIO)
		return port_value(c, p);
	return c->reg[p][idx];
}

static u8 bus_read(struct sim_chip *c, int layout, u8 a)
{
	int p, idx;
	u8 v;

	if (!decode(layout, a, &p, &idx) || (c->kind == K_MCP23008 && p))
		return 0;
	v = peek(c, p, idx);
	if (idx == R_GPIO || idx == R_INTCAP)
		clear_intf(c, p);
	return v;
}

static void bus_write(struct sim_chip *c, int layout, u8 a, u8 v)
{
	int p, idx;

	if (!decode(layout, a, &p, &idx) || (c->kind == K_MCP23008 && p))
		return;
	switch (idx) {
	case R_IOCON:
		/* bit 0 is unimplemented, and on an MCP23008 bits 7 and 6 (BANK and MIRROR on an MCP23017) too */
		c->iocon = v & (c->kind == K_MCP23008 ? 0x3e : 0xfe);
		return;
	case R_INTF:
	case R_INTCAP:
		return;
	case R_GPIO:
		idx = R_OLAT;
		break;
	}
	c->reg[p][idx] = v;
	compare_defval(c, p);
}

/* ---- message log ---------------------------------------------------------- */

struct log_entry *log_next(struct msg_log *l)
{
	struct log_entry *e = &l->entry[l->head];

	l->head = (l->head + 1) % LOG_ENTRIES;
	if (l->count < LOG_ENTRIES)
		l->count++;
	return e;
}

static void log_msg(struct sim_chip *c, bool read, u8 reg, const u8 *buf, u16 len)
{
	struct log_entry *e = log_next(&c->log);

	e->read = read;
	e->reg = reg;
	e->len = len;
	memcpy(e->data, buf, min_t(u16, len, LOG_BYTES));
}

/* A read that nobody answered returned no data: only its length is kept. */
static void log_stray(const struct i2c_msg *m)
{
	struct log_entry *e = log_next(&sim->stray);

	e->addr = m->addr;
	e->read = !!(m->flags & I2C_M_RD);
	e->reg = 0;
	e->len = m->len;
	if (!e->read)
		memcpy(e->data, m->buf, min_t(u16, m->len, LOG_BYTES));
}

/* ---- the adapter ---------------------------------------------------------- */

static struct sim_chip *find_chip(u16 addr, u16 flags)
{
	int i = chip_index(addr);

	if ((flags & I2C_M_TEN) || i < 0)
		return NULL;
	if (!sim->chip[i].present || sim->chip[i].silent)
		return NULL;
	return &sim->chip[i];
}

/*
 * A PCF857x message: a write's bytes go to the ports in turn, port 0 first;
 * a read gives their levels the same way. Either ends a pending interrupt.
 */
static void pcf_msg(struct sim_chip *c, struct i2c_msg *m)
{
	int j, p, ports = pcf_ports(c);

	for (j = 0; j < m->len; j++) {
		p = j % ports;
		if (m->flags & I2C_M_RD)
			m->buf[j] = pcf_level(c, p);
		else
			c->latch[p] = m->buf[j];
		c->seen[p] = pcf_level(c, p);
	}
	log_msg(c, m->flags & I2C_M_RD, 0, m->buf, m->len);
}

static int sim_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	int i, ret = num;

	mutex_lock(&sim->lock);
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];
		struct sim_chip *c = find_chip(m->addr, m->flags);
		/* A new IOCON only changes the addressing of later messages. */
		int layout, j;
		bool seqop;
		u8 start;

		if (adc_address(m->addr, m->flags) && !adc_msg(m))
			continue;
		if (!c) {
			log_stray(m);
			ret = -ENXIO;
			break;
		}
		if (is_pcf(c)) {
			pcf_msg(c, m);
			continue;
		}
		layout = chip_layout(c);
		seqop = c->iocon & IOCON_SEQOP;
		if (m->flags & I2C_M_RD) {
			start = c->ptr;
			for (j = 0; j < m->len; j++) {
				m->buf[j] = bus_read(c, layout, c->ptr);
				c->ptr = advance(layout, seqop, c->ptr);
			}
			log_msg(c, true, start, m->buf, m->len);
		} else {
			if (m->len)
				c->ptr = m->buf[0];
			for (j = 1; j < m->len; j++) {
				bus_write(c, layout, c->ptr, m->buf[j]);
				c->ptr = advance(layout, seqop, c->ptr);
			}
			log_msg(c, false, 0, m->buf, m->len);
		}
	}
	mutex_unlock(&sim->lock);
	return ret;
}

static u32 sim_func(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

static const struct i2c_algorithm sim_algo = {
	.master_xfer = sim_xfer,
	.functionality = sim_func,
};

/* ---- debugfs -------------------------------------------------------------- */

static ssize_t pins_read(struct file *f, char __user *ubuf, size_t n, loff_t *pos, int p)
{
	struct sim_chip *c = f->private_data;
	char text[4];

	mutex_lock(&sim->lock);
	snprintf(text, sizeof(text), "%02x\n", c->pins[p]);
	mutex_unlock(&sim->lock);
	return simple_read_from_buffer(ubuf, n, pos, text, 3);
}

static ssize_t pins_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos, int p)
{
	struct sim_chip *c = f->private_data;
	u8 level;
	int err;

	err = kstrtou8_from_user(ubuf, n, 16, &level);
	if (err)
		return err;
	mutex_lock(&sim->lock);
	set_pins(c, p, level);
	mutex_unlock(&sim->lock);
	return n;
}

static ssize_t pins_a_read(struct file *f, char __user *u, size_t n, loff_t *pos)
{
	return pins_read(f, u, n, pos, 0);
}

static ssize_t pins_a_write(struct file *f, const char __user *u, size_t n, loff_t *pos)
{
	return pins_write(f, u, n, pos, 0);
}

static ssize_t pins_b_read(struct file *f, char __user *u, size_t n, loff_t *pos)
{
	return pins_read(f, u, n, pos, 1);
}

static ssize_t pins_b_write(struct file *f, const char __user *u, size_t n, loff_t *pos)
{
	return pins_write(f, u, n, pos, 1);
}

static const struct file_operations pins_a_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = pins_a_read,
	.write = pins_a_write,
	.llseek = default_llseek,
};

static const struct file_operations pins_b_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = pins_b_read,
	.write = pins_b_write,
	.llseek = default_llseek,
};

static int regs_show(struct seq_file *s, void *unused)
{
	struct sim_chip *c = s->private;
	int idx, p;

	mutex_lock(&sim->lock);
	if (is_pcf(c)) {
		for (p = 0; p < pcf_ports(c); p++)
			seq_printf(s, "LATCH%d %02x\nPORT%d %02x\n", p, c->latch[p], p, pcf_level(c, p));
		seq_printf(s, "INT %d\n", pcf_int(c));
		mutex_unlock(&sim->lock);
		return 0;
	}
	if (c->kind == K_MCP23008) {
		for (idx = 0; idx < R_COUNT; idx++)
			seq_printf(s, "%s %02x\n", reg_names[idx], peek(c, 0, idx));
		mutex_unlock(&sim->lock);
		return 0;
	}
	for (idx = 0; idx < R_COUNT; idx++) {
		if (idx == R_IOCON) {
			seq_printf(s, "IOCON %02x\n", c->iocon);
			continue;
		}
		for (p = 0; p < 2; p++)
			seq_printf(s, "%s%c %02x\n", reg_names[idx], 'A' + p, peek(c, p, idx));
	}
	seq_printf(s, "LAYOUT %d\n", !!(c->iocon & IOCON_BANK));
	mutex_unlock(&sim->lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(regs);

static int int_a_show(struct seq_file *s, void *unused)
{
	struct sim_chip *c = s->private;
	bool asserted;

	mutex_lock(&sim->lock);
	if (is_pcf(c))
		asserted = pcf_int(c);
	else
		asserted = c->reg[0][R_INTF] ||
			   (c->kind == K_MCP23017 && (c->iocon & IOCON_MIRROR) && c->reg[1][R_INTF]);
	mutex_unlock(&sim->lock);
	seq_printf(s, "%d\n", asserted);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(int_a);

static ssize_t reset_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct sim_chip *c = f->private_data;
	u8 layout;
	int err;

	err = kstrtou8_from_user(ubuf, n, 10, &layout);
	if (err)
		return err;
	if (layout > 1)
		return -EINVAL;
	mutex_lock(&sim->lock);
	chip_reset(c, layout);
	mutex_unlock(&sim->lock);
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
	struct sim_chip *c = f->private_data;
	char text[2];

	mutex_lock(&sim->lock);
	text[0] = c->silent ? '0' : '1';
	mutex_unlock(&sim->lock);
	text[1] = '\n';
	return simple_read_from_buffer(ubuf, n, pos, text, 2);
}

static ssize_t answers_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct sim_chip *c = f->private_data;
	u8 answers;
	int err;

	err = kstrtou8_from_user(ubuf, n, 10, &answers);
	if (err)
		return err;
	if (answers > 1)
		return -EINVAL;
	mutex_lock(&sim->lock);
	c->silent = !answers;
	mutex_unlock(&sim->lock);
	return n;
}

static const struct file_operations answers_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = answers_read,
	.write = answers_write,
	.llseek = default_llseek,
};

/* A PCF857x has no address pointer: its reads are logged without one. */
void log_print(struct seq_file *s, const struct msg_log *l, bool stray, bool pointer)
{
	unsigned int i, j;

	for (i = 0; i < l->count; i++) {
		const struct log_entry *e =
			&l->entry[(l->head + LOG_ENTRIES - l->count + i) % LOG_ENTRIES];

		if (stray)
			seq_printf(s, "%02x ", e->addr);
		seq_putc(s, e->read ? 'R' : 'W');
		if (stray && e->read) {
			seq_printf(s, " %u\n", e->len);
			continue;
		}
		if (e->read && pointer)
			seq_printf(s, " %02x", e->reg);
		for (j = 0; j < min_t(unsigned int, e->len, LOG_BYTES); j++)
			seq_printf(s, " %02x", e->data[j]);
		if (e->len > LOG_BYTES)
			seq_printf(s, " +%u", e->len - LOG_BYTES);
		seq_putc(s, '\n');
	}
}

static int log_show(struct seq_file *s, void *unused)
{
	struct sim_chip *c = s->private;

	mutex_lock(&sim->lock);
	log_print(s, &c->log, false, !is_pcf(c));
	mutex_unlock(&sim->lock);
	return 0;
}

static int log_open(struct inode *inode, struct file *f)
{
	return single_open(f, log_show, inode->i_private);
}

static ssize_t log_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct sim_chip *c = ((struct seq_file *)f->private_data)->private;

	mutex_lock(&sim->lock);
	c->log.head = 0;
	c->log.count = 0;
	mutex_unlock(&sim->lock);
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

static int stray_show(struct seq_file *s, void *unused)
{
	mutex_lock(&sim->lock);
	log_print(s, &sim->stray, true, false);
	mutex_unlock(&sim->lock);
	return 0;
}

static int stray_open(struct inode *inode, struct file *f)
{
	return single_open(f, stray_show, NULL);
}

static ssize_t stray_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	mutex_lock(&sim->lock);
	sim->stray.head = 0;
	sim->stray.count = 0;
	mutex_unlock(&sim->lock);
	return n;
}

static const struct file_operations stray_fops = {
	.owner = THIS_MODULE,
	.open = stray_open,
	.read = seq_read,
	.write = stray_write,
	.llseek = seq_lseek,
	.release = single_release,
};

/* ---- claimed addresses ---------------------------------------------------- */

/*
 * A client whose driver is bound makes i2c-dev refuse I2C_SLAVE for its
 * address with EBUSY, as on a board where a kernel driver owns a chip. The
 * driver does nothing else: transfers to the address still reach the model.
 */
static int claim_probe(struct i2c_client *client)
{
	return 0;
}

static const struct i2c_device_id claim_ids[] = {
	{ CLAIM_NAME, 0 },
	{ }
};

static struct i2c_driver claim_driver = {
	.driver = { .name = CLAIM_NAME },
	.probe_new = claim_probe,
	.id_table = claim_ids,
};

static int claim_show(struct seq_file *s, void *unused)
{
	int a;

	mutex_lock(&sim->claim_lock);
	for (a = CLAIM_FIRST; a <= CLAIM_LAST; a++)
		if (sim->claim[a])
			seq_printf(s, "0x%02x\n", a);
	mutex_unlock(&sim->claim_lock);
	return 0;
}

static int claim_open(struct inode *inode, struct file *f)
{
	return single_open(f, claim_show, NULL);
}

static ssize_t claim_write(struct file *f, const char __user *ubuf, size_t n, loff_t *pos)
{
	struct i2c_board_info info = { I2C_BOARD_INFO(CLAIM_NAME, 0) };
	struct i2c_client *client;
	u8 a;
	int err;

	err = kstrtou8_from_user(ubuf, n, 16, &a);
	if (err)
		return err;
	if (a < CLAIM_FIRST || a > CLAIM_LAST)
		return -EINVAL;
	mutex_lock(&sim->claim_lock);
	if (sim->claim[a]) {
		mutex_unlock(&sim->claim_lock);
		return -EBUSY;
	}
	info.addr = a;
	client = i2c_new_client_device(&sim->adap, &info);
	if (IS_ERR(client)) {
		mutex_unlock(&sim->claim_lock);
		return PTR_ERR(client);
	}
	/* Without a bound driver i2c-dev would not refuse the address. */
	if (!client->dev.driver) {
		i2c_unregister_device(client);
		mutex_unlock(&sim->claim_lock);
		return -ENODEV;
	}
	sim->claim[a] = client;
	mutex_unlock(&sim->claim_lock);
	return n;
}

static const struct file_operations claim_fops = {
	.owner = THIS_MODULE,
	.open = claim_open,
	.read = seq_read,
	.write = claim_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static void release_claims(void)
{
	int a;

	for (a = CLAIM_FIRST; a <= CLAIM_LAST; a++) {
		if (sim->claim[a])
			i2c_unregister_device(sim->claim[a]);
		sim->claim[a] = NULL;
	}
}

static void create_debugfs(void)
{
	char name[8];
	int i;

	sim->root = debugfs_create_dir("mcp23017_sim", NULL);
	debugfs_create_file("stray", 0600, sim->root, NULL, &stray_fops);
	debugfs_create_file("claim", 0600, sim->root, NULL, &claim_fops);
	for (i = 0; i < SIM_CHIPS; i++) {
		struct sim_chip *c = &sim->chip[i];

		if (!c->present)
			continue;
		snprintf(name, sizeof(name), "0x%02x", c->addr);
		c->dir = debugfs_create_dir(name, sim->root);
		debugfs_create_file("pins_a", 0600, c->dir, c, &pins_a_fops);
		/* Port B, or port 1: 16-pin chips only. */
		if (c->kind == K_MCP23017 || c->kind == K_PCF8575)
			debugfs_create_file("pins_b", 0600, c->dir, c, &pins_b_fops);
		debugfs_create_file("regs", 0400, c->dir, c, &regs_fops);
		debugfs_create_file("int_a", 0400, c->dir, c, &int_a_fops);
		debugfs_create_file("reset", 0200, c->dir, c, &reset_fops);
		debugfs_create_file("answers", 0600, c->dir, c, &answers_fops);
		debugfs_create_file("log", 0600, c->dir, c, &log_fops);
	}
}

/* ---- module --------------------------------------------------------------- */

static void free_logs(void)
{
	int i;

	for (i = 0; i < SIM_CHIPS; i++)
		kfree(sim->chip[i].log.entry);
	kfree(sim->stray.entry);
}

static int __init sim_init(void)
{
	int i, err;

	if (bank != 0 && bank != 1) {
		pr_err("mcp23017_sim: bank must be 0 or 1\n");
		return -EINVAL;
	}
	if (bus < 0 || bus >= SIM_BUS_LIMIT) {
		pr_err("mcp23017_sim: bus must be 0..%d\n", SIM_BUS_LIMIT - 1);
		return -EINVAL;
	}
	if (n_types > n_addrs) {
		pr_err("mcp23017_sim: more types than addresses\n");
		return -EINVAL;
	}
	for (i = 0; i < n_addrs; i++) {
		bool a_range = addrs[i] >= SIM_A_FIRST_ADDR && addrs[i] < SIM_A_FIRST_ADDR + 8;
		bool pcf8574a = i < n_types && !strcmp(types[i], "pcf8574a");

		if (chip_index(addrs[i]) < 0 || a_range != pcf8574a) {
			pr_err("mcp23017_sim: address 0x%x is not in 0x20..0x27 (0x38..0x3F for pcf8574a)\n", addrs[i]);
			return -EINVAL;
		}
		if (i < n_types && !pcf8574a && match_string(kind_names, ARRAY_SIZE(kind_names), types[i]) < 0) {
			pr_err("mcp23017_sim: unknown type %s\n", types[i]);
			return -EINVAL;
		}
	}

	sim = kzalloc(sizeof(*sim), GFP_KERNEL);
	if (!sim)
		return -ENOMEM;
	mutex_init(&sim->lock);
	mutex_init(&sim->claim_lock);
	for (i = 0; i < n_addrs; i++) {
		struct sim_chip *c = &sim->chip[chip_index(addrs[i])];

		c->present = true;
		if (i < n_types)
			c->kind = !strcmp(types[i], "pcf8574a") ? K_PCF8574 :
				  match_string(kind_names, ARRAY_SIZE(kind_names), types[i]);
	}
	for (i = 0; i < SIM_CHIPS; i++) {
		struct sim_chip *c = &sim->chip[i];

		if (!n_addrs && i < 8)
			c->present = true;
		c->addr = i < 8 ? SIM_FIRST_ADDR + i : SIM_A_FIRST_ADDR + i - 8;
		c->pins[0] = 0xff;
		c->pins[1] = 0xff;
		chip_reset(c, bank);
		if (!c->present)
			continue;
		c->log.entry = kcalloc(LOG_ENTRIES, sizeof(*c->log.entry), GFP_KERNEL);
		if (!c->log.entry) {
			err = -ENOMEM;
			goto fail;
		}
	}
	sim->stray.entry = kcalloc(LOG_ENTRIES, sizeof(*sim->stray.entry), GFP_KERNEL);
	if (!sim->stray.entry) {
		err = -ENOMEM;
		goto fail;
	}

	err = adc_setup();
	if (err)
		goto fail;

	/* Registered first, so that a claim finds it. */
	err = i2c_add_driver(&claim_driver);
	if (err)
		goto fail_adc;

	sim->adap.owner = THIS_MODULE;
	sim->adap.class = 0;	/* nothing may probe these addresses */
	sim->adap.algo = &sim_algo;
	sim->adap.nr = bus;
	strscpy(sim->adap.name, "mcp23017_sim", sizeof(sim->adap.name));
	err = i2c_add_numbered_adapter(&sim->adap);
	if (err) {
		pr_err("mcp23017_sim: cannot register I2C bus %d: %d\n", bus, err);
		i2c_del_driver(&claim_driver);
		goto fail_adc;
	}
	create_debugfs();
	adc_create_debugfs(sim->root);
	return 0;

fail_adc:
	adc_teardown();
fail:
	free_logs();
	kfree(sim);
	sim = NULL;
	return err;
}

static void __exit sim_exit(void)
{
	/* debugfs first: its files would otherwise reach a freed chip table. */
	debugfs_remove_recursive(sim->root);
	release_claims();
	i2c_del_adapter(&sim->adap);
	i2c_del_driver(&claim_driver);
	adc_teardown();
	free_logs();
	kfree(sim);
}

module_init(sim_init);
module_exit(sim_exit);

MODULE_DESCRIPTION("MCP23017, MCP23008 and PCF857x port expander and ADS1115/ADS1015 converter models on their own I2C adapter");
MODULE_LICENSE("GPL");
