// Guest side of ./check: exercises mcp23017_sim.ko through /dev/i2c-3 (or
// the bus it was loaded on) with the same plain write()/read() messages the
// daemon uses, and through its debugfs files. Built static and run inside the
// throwaway VM.
//
//   vmcheck all      module loaded without parameters
//   vmcheck sparse   module loaded with addrs=0x21,0x25 (also the stray log and
//                    claims, which rmmod then has to undo)
//   vmcheck bank1    module loaded with bank=1
//   vmcheck bus1     module loaded with bus=1: the adapter is bus 1, not 3
//   vmcheck adc      module loaded with addrs=0x20 adcs=0x48,0x49
//                    adc_types=ads1115,ads1015: the converters' registers,
//                    inputs, conversion times and ALERT/RDY
//   vmcheck exit N   report N to QEMU through isa-debug-exit and power off
//
// Most checks are step scripts (see run_step) so that each case is one row.

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <limits.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

// Runs as a user program against the loaded model and compares what the bus and the debugfs files
// return with fixed expectations. main picks one phase by its argument, and each phase mixes rows
// of text steps, played by run_script and run_step, with hand-written checks for what a step
// cannot express. Bus traffic goes through one shared descriptor that use_chip reopens per
// address, while debugfs supplies pin levels and shows registers, logs and the interrupt line.
// Failed expectations are counted and printed without ending the run, and the totals decide the
// exit status. Phases start with the power-on checks, because these do no reset of their own and
// later cases change the chips.
#define DBG "/sys/kernel/debug/mcp23017_sim"

// Also raised by direct calls to fail() outside CHECK, so it can grow without a matching increase
// of checks.
static int failures;
static int checks;
static const char *where = "";
// bus_nr and bus_dev must name the same bus. main changes both together, before a phase opens the
// device.
static int bus_nr = 3;
static char bus_dev[32] = "/dev/i2c-3";

static void fail(const char *fmt, ...)
{
	va_list ap;

	failures++;
	printf("FAIL [%s]: ", where);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

// A failed condition does not leave the calling function, so callers must still guard against NULL
// or unfilled buffers. The message arguments are evaluated after the condition and only on
// failure, which is why strerror(errno) there can describe the call just made.
#define CHECK(cond, ...) do { checks++; if (!(cond)) fail(__VA_ARGS__); } while (0)

/* ---- files ------------------------------------------------------------------- */

static char *slurp(const char *path)
{
	// The one buffer is shared by all callers: a result is valid until the next slurp(). A full
	// message log fits, as its longest line is about 204 characters and 256 of them make some 52
	// KB.
	static char buf[65536];
	int fd = open(path, O_RDONLY);
	ssize_t n, total = 0;

	if (fd < 0)
		return NULL;
	// One byte is held back for the terminator. When the buffer is full the requested size becomes
	// 0, read() returns 0 and the text is cut there.
	while ((n = read(fd, buf + total, sizeof(buf) - 1 - total)) > 0)
		total += n;
	close(fd);
	// A read error discards what had arrived, so a partial text is not mistaken for the whole
	// file.
	if (n < 0)
		return NULL;
	buf[total] = 0;
	return buf;
}

/* Returns 0 or the errno of the failed open/write. */
static int put(const char *path, const char *text)
{
	// Without O_CREAT a file of an absent chip gives an error instead of being made.
	int fd = open(path, O_WRONLY);
	int err = 0;

	if (fd < 0)
		return errno;
	// The text goes out in a single write because the model's handlers parse each write as a
	// complete value. EIO stands in when errno is 0, so that a short write is not reported as
	// success.
	if (write(fd, text, strlen(text)) != (ssize_t)strlen(text))
		err = errno ? errno : EIO;
	close(fd);
	return err;
}

static char *chip_file(int addr, const char *name)
{
	// Overwritten by the next call, so the path has to be used at once, as in put(chip_file(...),
	// ...).
	static char path[128];

	snprintf(path, sizeof(path), DBG "/0x%02x/%s", addr, name);
	return path;
}

/* Value of one line "NAME hh" of the regs file, -1 when absent. */
static int reg_value(const char *regs, const char *name)
{
	const char *p = regs;
	size_t len = strlen(name);

	while (p && *p) {
		// The match is anchored at the line start and needs a space after the name, so "INTF"
		// would not match the line "INTFA 01". For "IOCON 80" the result is 0x80, as strtol stops
		// at the newline.
		if (!strncmp(p, name, len) && p[len] == ' ')
			return (int)strtol(p + len + 1, NULL, 16);
		p = strchr(p, '\n');
		if (p)
			p++;
	}
	return -1;
}

/* ---- the bus ----------------------------------------------------------------- */

static int bus_open(int addr)
{
	int fd = open(bus_dev, O_RDWR | O_NONBLOCK);

	if (fd < 0) {
		fail("open %s: %s", bus_dev, strerror(errno));
		return -1;
	}
	// Selects the address that plain read() and write() on this descriptor use. A refusal is
	// counted as a failure, but the descriptor is still returned.
	if (ioctl(fd, I2C_SLAVE, addr) < 0)
		fail("I2C_SLAVE 0x%02x: %s", addr, strerror(errno));
	return fd;
}

static int parse_hex(const char *s, unsigned char *out, int max)
{
	int n = 0;
	char *end;

	while (n < max) {
		long v = strtol(s, &end, 16);

		// strtol leaves end at s when no digits follow, which ends the list: " 00 f0" yields two
		// bytes and an empty string none.
		if (end == s)
			break;
		out[n++] = (unsigned char)v;
		s = end;
	}
	return n;
}

// dst needs 3 * n bytes, or 1 when n is 0. The largest case here, 512 bytes, takes 1536 of the
// 2048 that run_step provides.
static void hexline(char *dst, const unsigned char *b, int n)
{
	*dst = 0;
	for (int i = 0; i < n; i++)
		sprintf(dst + strlen(dst), "%s%02x", i ? " " : "", b[i]);
}

/* ---- step scripts -------------------------------------------------------------
 *   addr AA              chip the following steps act on (default 0x20)
 *   reset L              debugfs reset into layout L
 *   w HH HH ...          one write message; must be accepted whole
 *   r N HH ...           one read message of N bytes; must return these bytes
 *   pa HH / pb HH        external levels of port A / B
 *   int V                int_a must read V
 *   regs NAME=HH ...     regs lines (LAYOUT=L too) must hold these values
 *   clearlog             empty the message log
 *   log L1|L2|...        the message log must be exactly these lines
 *   nxio                 a write and a read to the chip must fail with ENXIO
 *   ain C MV / raw C N   a converter's input C in millivolts / as a code
 *   rdy L P              a converter's rdy file must read "L P"
 *   done                 wait (up to 2 s) until a converter's conversion ends
 */

static int cur = 0x20;
// Stays -1 until use_chip() runs, so a script with bus steps needs an addr step or an earlier
// use_chip(), even though cur already names a chip.
static int busfd = -1;

// Reopening does not disturb the chip: its address pointer and registers live in the model, not in
// the descriptor.
static void use_chip(int addr)
{
	if (busfd >= 0)
		close(busfd);
	cur = addr;
	busfd = bus_open(addr);
}

static void run_step(const char *step)
{
	char cmd[16] = "";
	const char *arg;
	unsigned char b[512], want[512];
	char got_s[2048], want_s[2048];
	int n;

	sscanf(step, "%15s", cmd);
	arg = step + strlen(cmd);
	if (!strcmp(cmd, "addr")) {
		use_chip((int)strtol(arg, NULL, 16));
	} else if (!strcmp(cmd, "reset")) {
		CHECK(put(chip_file(cur, "reset"), arg + 1) == 0, "%s", step);
	} else if (!strcmp(cmd, "w")) {
		n = parse_hex(arg, b, sizeof(b));
		CHECK(write(busfd, b, n) == n, "%s: %s", step, strerror(errno));
	} else if (!strcmp(cmd, "r")) {
		char *end;
		int len = (int)strtol(arg, &end, 10);
		int nw = parse_hex(end, want, sizeof(want));
		ssize_t got = read(busfd, b, len);

		if (got != len) {
			fail("%s: read returned %zd (%s)", step, got, strerror(errno));
			return;
		}
		hexline(got_s, b, len);
		hexline(want_s, want, nw);
		CHECK(!strcmp(got_s, want_s), "%s: got %s", step, got_s);
	} else if (!strcmp(cmd, "pa") || !strcmp(cmd, "pb")) {
		CHECK(put(chip_file(cur, cmd[1] == 'a' ? "pins_a" : "pins_b"), arg + 1) == 0, "%s", step);
	} else if (!strcmp(cmd, "int")) {
		char *v = slurp(chip_file(cur, "int_a"));
		char w[8];

		snprintf(w, sizeof(w), "%s\n", arg + 1);
		CHECK(v && !strcmp(v, w), "%s: int_a reads '%s'", step, v ? v : "(unreadable)");
	} else if (!strcmp(cmd, "regs")) {
		char *regs = slurp(chip_file(cur, "regs"));
		char name[16];
		int val, off;

		if (!regs) {
			fail("%s: regs unreadable", step);
			return;
		}
		while (sscanf(arg, " %15[A-Z_]=%x%n", name, &val, &off) == 2) {
			int have = reg_value(regs, name);

			CHECK(have == val, "%s: %s is %02x, want %02x", step, name, have, val);
			arg += off;
		}
	} else if (!strcmp(cmd, "clearlog")) {
		CHECK(put(chip_file(cur, "log"), "\n") == 0, "%s", step);
	} else if (!strcmp(cmd, "log")) {
		char *v = slurp(chip_file(cur, "log"));

		snprintf(want_s, sizeof(want_s), "%s%s", arg[0] ? arg + 1 : "", arg[0] && arg[1] ? "\n" : "");
		for (char *p = want_s; *p; p++)
			if (*p == '|')
				*p = '\n';
		CHECK(v && !strcmp(v, want_s), "%s: log is\n%s", step, v ? v : "(unreadable)");
	} else if (!strcmp(cmd, "nxio")) {
		unsigned char one = 0;
		ssize_t r;

		errno = 0;
		r = write(busfd, &one, 1);
		CHECK(r < 0 && errno == ENXIO, "%s: write gave %zd, %s", step, r, strerror(errno));
		errno = 0;
		r = read(busfd, b, 2);
		CHECK(r < 0 && errno == ENXIO, "%s: read gave %zd, %s", step, r, strerror(errno));
	} else if (!strcmp(cmd, "ain") || !strcmp(cmd, "raw")) {
		char file[8];
		int ch = 0, off = 0;

		sscanf(arg, " %d %n", &ch, &off);
		snprintf(file, sizeof(file), "%s%d", cmd, ch);
		CHECK(put(chip_file(cur, file), arg + off) == 0, "%s", step);
	} else if (!strcmp(cmd, "rdy")) {
		char *v = slurp(chip_file(cur, "rdy"));

		snprintf(want_s, sizeof(want_s), "%s\n", arg + 1);
		CHECK(v && !strcmp(v, want_s), "%s: rdy reads '%s'", step, v ? v : "(unreadable)");
	} else if (!strcmp(cmd, "done")) {
		char *regs = NULL;

		for (int i = 0; i < 2000; i++) {
			regs = slurp(chip_file(cur, "regs"));
			if (regs && (reg_value(regs, "CONFIG") & 0x8000))
				break;
			usleep(1000);
		}
		CHECK(regs && (reg_value(regs, "CONFIG") & 0x8000), "%s: still converting after 2 s", step);
	} else {
		fail("unknown step '%s'", step);
	}
}

static void run_script(const char *name, const char *const *steps)
{
	where = name;
	for (; *steps; steps++)
		run_step(*steps);
}

// The array literal lives until the call returns, and the added NULL ends the loop in run_script.
// Steps are separated by commas alone: two adjacent strings without one merge into a single step,
// which the long log step in phase_bank1 uses on purpose.
#define SCRIPT(name, ...) run_script(name, (const char *const[]){ __VA_ARGS__, NULL })

/* ---- register maps ------------------------------------------------------------ */

static const char *const map_bank0[0x20] = {
	"IODIRA", "IODIRB", "IPOLA", "IPOLB", "GPINTENA", "GPINTENB",
	"DEFVALA", "DEFVALB", "INTCONA", "INTCONB", "IOCON", "IOCON",
	"GPPUA", "GPPUB", "INTFA", "INTFB", "INTCAPA", "INTCAPB",
	"GPIOA", "GPIOB", "OLATA", "OLATB",
};

// Indexed by bus address. NULL marks the gaps 0x0b..0x0f and, by default initialisation,
// everything after 0x1a. IOCON appears at both 0x05 and 0x15.
static const char *const map_bank1[0x20] = {
	"IODIRA", "IPOLA", "GPINTENA", "DEFVALA", "INTCONA", "IOCON",
	"GPPUA", "INTFA", "INTCAPA", "GPIOA", "OLATA", NULL, NULL, NULL, NULL, NULL,
	"IODIRB", "IPOLB", "GPINTENB", "DEFVALB", "INTCONB", "IOCON",
	"GPPUB", "INTFB", "INTCAPB", "GPIOB", "OLATB",
};

// Lists each register once, IOCON included, although the maps reach IOCON at two addresses.
static const char *const reg_order[] = {
	"IODIRA", "IODIRB", "IPOLA", "IPOLB", "GPINTENA", "GPINTENB",
	"DEFVALA", "DEFVALB", "INTCONA", "INTCONB", "IOCON", "GPPUA", "GPPUB",
	"INTFA", "INTFB", "INTCAPA", "INTCAPB", "GPIOA", "GPIOB", "OLATA", "OLATB",
};

#define NREGS (int)(sizeof(reg_order) / sizeof(reg_order[0]))

static int power_on(const char *name, int layout)
{
	if (!strcmp(name, "IODIRA") || !strcmp(name, "IODIRB") ||
	    !strcmp(name, "GPIOA") || !strcmp(name, "GPIOB"))
		return 0xff;	/* GPIO: inputs, pins released */
	// BANK is itself a bit of IOCON, so a chip reset into layout 1 reads 80 here.
	if (!strcmp(name, "IOCON"))
		return layout ? 0x80 : 0;
	return 0;
}

/*
 * Every address 0x00..0x20 of a layout, one at a time from power-on: a
 * one-register write must change exactly the register the map names (GPIO
 * lands in OLAT, INTF and INTCAP ignore it, unmapped addresses nothing), and
 * a one-byte read at the address must return that register.
 */
static void check_map(int layout, const char *const *map)
{
	char name[32];

	for (int a = 0; a <= 0x20; a++) {
		// 0x20 lies one past both maps and is treated as unmapped without indexing the array.
		const char *reg = a < 0x20 ? map[a] : NULL;
		const char *target = reg;
		// 0x40 | a gives each address its own value, different from the power-on values 00 and ff:
		// address 0x05 writes 45. A write landing in the wrong register therefore shows.
		unsigned char msg[2] = { (unsigned char)a, (unsigned char)(0x40 | a) };
		unsigned char got = 0xee;
		char *regs;

		snprintf(name, sizeof(name), "map%d 0x%02x %s", layout, a, reg ? reg : "-");
		where = name;
		// Resetting for each address keeps one write from hiding the effect of another.
		CHECK(put(chip_file(cur, "reset"), layout ? "1" : "0") == 0, "reset");
		// The usual value would be 45 at address 0x05 of layout 1, clearing bit 7 and switching
		// the layout. 23 and a3 keep it, and their set bit 0 tests that IOCON drops it, leaving 22
		// or a2.
		if (reg && !strcmp(reg, "IOCON"))
			msg[1] = (unsigned char)(layout << 7) | 0x23;	/* keep the layout */
		CHECK(write(busfd, msg, 2) == 2, "write: %s", strerror(errno));
		if (reg && !strncmp(reg, "GPIO", 4))
			target = !strcmp(reg, "GPIOA") ? "OLATA" : "OLATB";
		// The prefix INT also covers INTCON, which is writable and so excluded. A NULL target
		// means that every compared register must keep its power-on value.
		if (reg && !strncmp(reg, "INT", 3) && strncmp(reg, "INTCON", 6))
			target = NULL;
		regs = slurp(chip_file(cur, "regs"));
		// An unreadable file skips this loop; the LAYOUT check after it then records the failure.
		for (int i = 0; i < NREGS && regs; i++) {
			const char *r = reg_order[i];
			int want = power_on(r, layout);

			if (!strncmp(r, "GPIO", 4))
				continue;	/* follows IODIR/OLAT; checked below */
			if (target && !strcmp(r, target))
				want = strcmp(r, "IOCON") ? msg[1] : (msg[1] & 0xfe);
			// No interrupt can disturb the comparison: with a single register written, GPINTEN and
			// INTCON are not both set, and the pins do not move.
			CHECK(reg_value(regs, r) == want, "%s is %02x, want %02x", r, reg_value(regs, r), want);
		}
		CHECK(regs && reg_value(regs, "LAYOUT") == layout, "layout changed");
		// A write of one byte only moves the address pointer, and the read then starts there.
		msg[0] = (unsigned char)a;
		CHECK(write(busfd, msg, 1) == 1 && read(busfd, &got, 1) == 1, "read back: %s", strerror(errno));
		// regs was taken before this read. For GPIO it holds the computed level, not the byte
		// written: 52 sent to GPIOA goes to OLATA, and GPIOA still reads ff because all its pins
		// are inputs.
		CHECK(got == (reg ? reg_value(regs, reg) : 0), "read back %02x, regs say %02x", got,
		      reg ? reg_value(regs, reg) : 0);
	}
}

/* ---- cases ------------------------------------------------------------------- */

static int by_name(const void *a, const void *b)
{
	// The sorted elements are the character arrays themselves, so the pointers qsort passes can be
	// used directly as strings.
	return strcmp(a, b);
}

static void check_dirs(const char *want)
{
	char have[512] = "";
	DIR *d = opendir(DBG);
	struct dirent *e;
	static char names[16][256];
	int n = 0;

	CHECK(d != NULL, "no %s", DBG);
	if (!d)
		return;
	/* Chips have directories named by address; bus-wide files sit beside them. */
	while ((e = readdir(d)) && n < 16)
		if (!strncmp(e->d_name, "0x", 2))
			memcpy(names[n++], e->d_name, sizeof(names[0]));
	closedir(d);
	// readdir promises no order. With names of equal width, text order is also address order.
	qsort(names, n, sizeof(names[0]), by_name);
	// At most 16 names of up to 20 characters plus a blank take 336 bytes, well inside have.
	for (int i = 0; i < n; i++)
		snprintf(have + strlen(have), sizeof(have) - strlen(have), "%s%.20s", i ? " " : "", names[i]);
	CHECK(!strcmp(have, want), "chips %s, want %s", have, want);
}

static void check_adapter(void)
{
	char path[64];
	char *name;

	snprintf(path, sizeof(path), "/sys/bus/i2c/devices/i2c-%d/name", bus_nr);
	name = slurp(path);
	where = "adapter";
	CHECK(name && !strcmp(name, "mcp23017_sim\n"), "i2c-%d is named '%s'", bus_nr, name ? name : "(none)");
	CHECK(access(bus_dev, R_OK | W_OK) == 0, "%s: %s", bus_dev, strerror(errno));
	CHECK(access(DBG "/stray", R_OK | W_OK) == 0, "stray: %s", strerror(errno));
	CHECK(access(DBG "/claim", R_OK | W_OK) == 0, "claim: %s", strerror(errno));
}

// Does no reset first, so it has to run before other cases touch the chips. It leaves 0x27
// selected, and later scripts must choose their own chip.
static void check_power_on_all(int layout)
{
	char lay[32], iocon[16];

	snprintf(lay, sizeof(lay), "regs LAYOUT=%d", layout);
	// layout << 7 is the BANK bit, giving IOCON=00 or IOCON=80.
	snprintf(iocon, sizeof(iocon), "regs IOCON=%02x", layout << 7);
	for (int a = 0x20; a <= 0x27; a++) {
		use_chip(a);
		SCRIPT("power-on", lay, iocon, "int 0");
		where = "power-on pins";
		char *v = slurp(chip_file(a, "pins_a"));

		CHECK(v && !strcmp(v, "ff\n"), "0x%02x pins_a '%s'", a, v ? v : "");
		v = slurp(chip_file(a, "pins_b"));
		CHECK(v && !strcmp(v, "ff\n"), "0x%02x pins_b '%s'", a, v ? v : "");
	}
}

static void check_regs_text(void)
{
	// reg_value() finds a line anywhere, so this exact comparison is what pins down the order and
	// format of the regs file.
	static const char want[] =
		"IODIRA ff\nIODIRB ff\nIPOLA 00\nIPOLB 00\nGPINTENA 00\nGPINTENB 00\n"
		"DEFVALA 00\nDEFVALB 00\nINTCONA 00\nINTCONB 00\nIOCON 00\nGPPUA 00\n"
		"GPPUB 00\nINTFA 00\nINTFB 00\nINTCAPA 00\nINTCAPB 00\nGPIOA ff\n"
		"GPIOB ff\nOLATA 00\nOLATB 00\nLAYOUT 0\n";
	char *v;

	use_chip(0x20);
	where = "regs text";
	put(chip_file(cur, "reset"), "0");
	v = slurp(chip_file(cur, "regs"));
	CHECK(v && !strcmp(v, want), "regs text is\n%s", v ? v : "(unreadable)");
}

static void check_debugfs_input(void)
{
	char *v;

	use_chip(0x20);
	where = "debugfs input";
	// Input is hex with or without a 0x prefix or trailing newline, and reads back as two digits
	// and a newline.
	CHECK(put(chip_file(cur, "pins_a"), "5a\n") == 0, "pins_a 5a");
	v = slurp(chip_file(cur, "pins_a"));
	CHECK(v && !strcmp(v, "5a\n"), "pins_a reads '%s'", v ? v : "");
	CHECK(put(chip_file(cur, "pins_b"), "0x3c") == 0, "pins_b 0x3c");
	v = slurp(chip_file(cur, "pins_b"));
	CHECK(v && !strcmp(v, "3c\n"), "pins_b reads '%s'", v ? v : "");
	CHECK(put(chip_file(cur, "pins_a"), "zz") == EINVAL, "pins_a zz accepted");
	// 100 is hex, thus 256, one more than a byte holds.
	CHECK(put(chip_file(cur, "pins_a"), "100") == ERANGE, "pins_a 100 accepted");
	CHECK(put(chip_file(cur, "reset"), "2") == EINVAL, "reset 2 accepted");
	v = slurp(chip_file(cur, "pins_a"));
	CHECK(v && !strcmp(v, "5a\n"), "pins_a changed by rejected writes: '%s'", v ? v : "");
	// A debugfs reset leaves pin levels alone, so they are restored by hand; the next script
	// expects ff from both GPIO registers.
	put(chip_file(cur, "pins_a"), "ff");
	put(chip_file(cur, "pins_b"), "ff");
}

static void check_log_bounds(void)
{
	unsigned char msg[71];
	char *v;
	int lines = 0;

	use_chip(0x22);
	where = "log bounds";
	put(chip_file(cur, "reset"), "0");
	put(chip_file(cur, "log"), "x");
	for (int i = 0; i < 300; i++) {
		// In layout 0 this is GPPUA, which takes no part in the interrupt logic.
		msg[0] = 0x0c;
		msg[1] = (unsigned char)i;
		CHECK(write(busfd, msg, 2) == 2, "write %d", i);
	}
	v = slurp(chip_file(cur, "log"));
	for (char *p = v; p && *p; p++)
		lines += *p == '\n';
	CHECK(lines == 256, "log holds %d lines, want 256", lines);
	// 300 messages into 256 slots drop the first 44, so the oldest kept carries 44 = 2c. The
	// newest carries 299, cut to a byte: 299 - 256 = 43 = 2b.
	CHECK(v && !strncmp(v, "W 0c 2c\n", 8), "oldest kept line is not message 44");
	// The search comes first because a hit guarantees at least eight characters for the comparison
	// at the end of the text.
	CHECK(v && strstr(v, "\nW 0c 2b\n") && !strcmp(v + strlen(v) - 8, "W 0c 2b\n"),
	      "newest line is not message 299");

	/* A long message keeps its first 64 data bytes and counts the rest. */
	put(chip_file(cur, "log"), "x");
	msg[0] = 0x00;
	for (int i = 1; i < 71; i++)
		msg[i] = (unsigned char)i;
	// The 70 values run through the register file more than three times and overwrite nearly
	// everything in 0x22. No later case of phase_all uses that chip.
	CHECK(write(busfd, msg, 71) == 71, "long write");
	v = slurp(chip_file(cur, "log"));
	char want[400] = "W";
	for (int i = 0; i < 64; i++)
		sprintf(want + strlen(want), " %02x", msg[i]);
	// The log counts the register address as a data byte too, so 71 sent less 64 kept leaves 7.
	strcat(want, " +7\n");
	CHECK(v && !strcmp(v, want), "long message logged as\n%s", v ? v : "");
	put(chip_file(cur, "log"), "x");
	v = slurp(chip_file(cur, "log"));
	CHECK(v && !*v, "cleared log reads '%s'", v ? v : "");
}

/* A write and a read joined by a repeated start in one transfer. */
static void check_combined(int addr, int absent)
{
	// The ee filling shows up if the read leaves the buffer untouched.
	unsigned char reg = 0x00, buf[2] = { 0xee, 0xee };
	struct i2c_msg msgs[2] = {
		{ .addr = (unsigned short)addr, .flags = 0, .len = 1, .buf = &reg },
		{ .addr = (unsigned short)addr, .flags = I2C_M_RD, .len = 2, .buf = buf },
	};
	struct i2c_rdwr_ioctl_data x = { .msgs = msgs, .nmsgs = 2 };
	// No I2C_SLAVE is needed, since each message carries its own address.
	int fd = open(bus_dev, O_RDWR);

	where = "combined transfer";
	put(chip_file(addr, "reset"), "0");
	// On success the ioctl returns the number of messages. The write sets the pointer to 00, so
	// the read gives IODIRA and IODIRB, both ff after a reset.
	CHECK(ioctl(fd, I2C_RDWR, &x) == 2, "I2C_RDWR: %s", strerror(errno));
	CHECK(buf[0] == 0xff && buf[1] == 0xff, "IODIRA/B read %02x %02x", buf[0], buf[1]);
	msgs[1].addr = (unsigned short)absent;
	errno = 0;
	// The first message is still carried out, but one unanswered message makes the whole transfer
	// fail.
	CHECK(ioctl(fd, I2C_RDWR, &x) < 0 && errno == ENXIO, "absent second message: %s", strerror(errno));
	close(fd);
}

static void phase_all(void)
{
	check_adapter();
	check_dirs("0x20 0x21 0x22 0x23 0x24 0x25 0x26 0x27");
	check_power_on_all(0);
	check_regs_text();
	check_debugfs_input();

	use_chip(0x20);
	SCRIPT("power-on file over the bus",
	       "reset 0", "w 00",
	       "r 22 ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff 00 00");
	check_map(0, map_bank0);
	check_map(1, map_bank1);

	// With pins at ff, GPIOA=ec combines inputs and outputs: (ff ^ 11) & f0 = e0 from the pins, 5c
	// & 0f = 0c from OLATA. The values sent to INTF and INTCAP are ignored, and those sent to GPIO
	// are replaced when 5c c5 reaches OLAT.
	SCRIPT("bank0 sequential write, wrap after 0x15",
	       "reset 0",
	       "w 00 f0 0f 11 22 33 44 55 66 00 00 02 02 77 88 99 aa bb cc dd ee 5c c5",
	       "regs IODIRA=f0 IODIRB=0f IPOLA=11 IPOLB=22 GPINTENA=33 GPINTENB=44 DEFVALA=55 DEFVALB=66",
	       "regs INTCONA=00 INTCONB=00 IOCON=02 GPPUA=77 GPPUB=88 INTFA=00 INTFB=00",
	       "regs INTCAPA=00 INTCAPB=00 OLATA=5c OLATB=c5 GPIOA=ec GPIOB=cd LAYOUT=0",
	       "w 00", "r 24 f0 0f 11 22 33 44 55 66 00 00 02 02 77 88 00 00 00 00 ec cd 5c c5 f0 0f",
	       "w 14", "r 4 5c c5 f0 0f",
	       "w 15 a5 ff 00", "regs OLATB=a5 IODIRA=ff IODIRB=00");
	// Register values match the previous script, reached through the other addresses. After 0x0a
	// the pointer returns to 0x00 and after 0x1a to 0x10. From the gap at 0x0b it moves on without
	// storing anything, and reads there give 00.
	SCRIPT("bank1 sequential, wrap within the port block",
	       "reset 1",
	       "w 00 f0 11 33 55 00 80 77 99 bb dd 5c",
	       "w 10 0f 22 44 66 00 80 88 aa cc ee c5",
	       "regs IODIRA=f0 IODIRB=0f IPOLA=11 IPOLB=22 GPINTENA=33 GPINTENB=44 DEFVALA=55 DEFVALB=66",
	       "regs IOCON=80 GPPUA=77 GPPUB=88 INTFA=00 INTCAPA=00 OLATA=5c OLATB=c5 GPIOA=ec GPIOB=cd",
	       "regs LAYOUT=1",
	       "w 00", "r 13 f0 11 33 55 00 80 77 00 00 ec 5c f0 11",
	       "w 1a", "r 3 c5 0f 22",
	       "w 0a 01 02", "regs OLATA=01 IODIRA=02 IPOLA=11",
	       "w 1a 03 04", "regs OLATB=03 IODIRB=04 IPOLB=22",
	       "w 0b 12 34", "regs IODIRB=04 IPOLB=22", "w 0b", "r 2 00 00");
	// Writing 01 02 03 at 0c visits 0c, 0d and 0c again, leaving GPPUA=03 and GPPUB=02. In layout
	// 1 all three hit 06, so the last one stays.
	SCRIPT("SEQOP: bank0 toggles within the pair, bank1 stays",
	       "reset 0", "w 0a 20", "w 0c 01 02 03", "regs GPPUA=03 GPPUB=02 GPINTENA=00",
	       "w 00 f0 0f f1", "regs IODIRA=f1 IODIRB=0f IPOLA=00", "w 00", "r 4 f1 0f f1 0f",
	       "w 0a a0", "regs LAYOUT=1 IOCON=a0",
	       "w 06 01 02 03", "regs GPPUA=03 DEFVALA=00 INTFA=00", "w 06", "r 3 03 03 03",
	       "w 05 00", "regs LAYOUT=0 IOCON=00", "w 0c 11 22 33", "regs GPPUA=11 GPPUB=22 GPINTENA=00");
	// "w 05 00" then "w 0a c4" works from either layout: 05 is GPINTENB in layout 0, and IOCON in
	// layout 1, where 00 switches back to layout 0. In "w 0b 80 5a" the 5a still goes to 0c, GPPUA
	// by the old layout, because addressing is fixed at the start of a message.
	SCRIPT("IOCON switch, from either layout",
	       "reset 0", "w 05 00", "w 0a c4", "regs LAYOUT=1 IOCON=c4 GPINTENB=00",
	       "reset 1", "w 05 00", "w 0a c4", "regs LAYOUT=1 IOCON=c4 GPINTENB=00",
	       "reset 0", "w 05 00", "w 05 44", "regs LAYOUT=0 IOCON=00 GPINTENB=44",
	       "reset 1", "w 05 00", "w 05 44", "regs LAYOUT=0 IOCON=00 GPINTENB=44",
	       "reset 0", "w 0b 80 5a", "regs LAYOUT=1 IOCON=80 GPPUA=5a",
	       "w 0c", "r 1 00", "w 06", "r 1 5a",
	       "reset 1", "w 05 00 3c", "regs LAYOUT=0 IOCON=00 GPPUA=3c DEFVALA=00",
	       "w 06", "r 1 00", "w 0c", "r 1 3c");
	// INTCAP keeps the level of the first interrupt: fe stays while fc adds a second flag, until a
	// read of INTCAP or GPIO clears the port. Near the end it also shows polarity and outputs:
	// pins 6e, IPOL 02, IODIR fe and OLAT 01 capture (6c & fe) | 01 = 6d.
	SCRIPT("interrupt on change from the previous level",
	       "reset 1", "pa ff", "w 00 ff", "w 02 0f", "w 04 00", "int 0", "regs INTFA=00",
	       "pa fe", "int 1", "regs INTFA=01 INTCAPA=fe GPIOA=fe",
	       "pa fc", "int 1", "regs INTFA=03 INTCAPA=fe GPIOA=fc",
	       "pa ec", "regs INTFA=03 INTCAPA=fe",
	       "w 08", "r 2 fe ec", "int 0", "regs INTFA=00 INTCAPA=fe",
	       "pa ed", "int 1", "regs INTFA=01 INTCAPA=ed",
	       "w 09", "r 1 ed", "int 0", "regs INTFA=00 INTCAPA=ed",
	       "w 07 ff", "w 08 00", "regs INTFA=00 INTCAPA=ed",
	       "w 07", "r 1 00", "int 0", "w 08", "r 1 ed",
	       "pa 6d", "int 0", "regs INTFA=00",
	       "w 00 fe", "w 0a 01", "pa 6c", "int 0", "w 09", "r 1 6d",
	       "w 01 02", "w 09", "r 1 6f",
	       "pa 6e", "int 1", "regs INTFA=02 INTCAPA=6d", "w 08", "r 1 6d", "int 0");
	// While pin 0 is low against DEFVAL 01, a read clears the flag and the comparison raises it
	// again at once. Returning the pin to 1 does not clear it either; a read after that does.
	SCRIPT("interrupt on mismatch with DEFVAL",
	       "reset 1", "pa ff", "w 00 ff", "w 02 01", "w 03 01", "w 04 01", "int 0",
	       "pa fe", "int 1", "regs INTFA=01 INTCAPA=fe",
	       "w 09", "r 1 fe", "int 1", "regs INTFA=01",
	       "pa ff", "int 1", "w 08", "r 1 fe", "int 0", "regs INTFA=00 INTCAPA=fe",
	       "pa fd", "int 0",
	       "pa fc", "int 1", "w 04 00", "w 08", "r 1 fc", "int 0", "pa fd", "int 1");
	// INTFB stays set while MIRROR is switched, so int_a must follow the current IOCON rather than
	// a latched state.
	SCRIPT("port B and MIRROR",
	       "reset 1", "pb ff", "w 10 ff", "w 12 01",
	       "pb fe", "int 0", "regs INTFB=01 INTCAPB=fe INTFA=00",
	       "w 05 c0", "int 1", "w 05 80", "int 0", "w 05 c0", "int 1",
	       "w 19", "r 1 fe", "int 0", "regs INTFB=00 INTCAPB=fe", "pb ff");
	SCRIPT("both ports in one read, paired layout, MIRROR",
	       "reset 0", "pa ff", "pb ff", "w 0a 44", "w 04 03 03",
	       "pa fe", "int 1", "pb fd", "int 1", "regs INTFA=01 INTFB=02 INTCAPA=fe INTCAPB=fd",
	       "w 10", "r 4 fe fd fe fd", "int 0", "regs INTFA=00 INTFB=00",
	       /* reading one port leaves the other's interrupt on INTA */
	       "pa ff", "pb ff", "int 1", "regs INTFA=01 INTFB=02 INTCAPA=ff INTCAPB=ff",
	       "w 12", "r 1 ff", "int 1", "regs INTFA=00 INTFB=02", "w 13", "r 1 ff", "int 0",
	       /* without MIRROR port B does not reach INTA */
	       "w 0a 04", "pb fd", "int 0", "regs INTFB=02 INTCAPB=fd", "w 11", "r 1 fd",
	       "regs INTFB=00", "pb ff", "w 13", "r 1 ff", "int 0");
	SCRIPT("port B capture and level in the bank-separated layout",
	       "reset 1", "pa ff", "pb ff", "w 05 c4", "w 12 01",
	       "pb fe", "int 1", "regs INTFB=01 INTCAPB=fe", "w 18", "r 2 fe fe", "int 0",
	       "regs INTFB=00 INTCAPB=fe", "pb ff", "int 1", "w 18", "r 2 ff ff", "int 0");
	// Reading INTFA and INTFB at 0e leaves the interrupt pending; reading INTCAPA at 10 ends it.
	SCRIPT("interrupt in the paired layout",
	       "reset 0", "pa ff", "w 04 01", "pa fe", "int 1", "regs INTFA=01 INTCAPA=fe",
	       "w 0e", "r 2 01 00", "int 1", "w 10", "r 2 fe 00", "int 0", "pa ff", "int 1",
	       "w 12", "r 1 ff", "int 0");
	SCRIPT("reset keeps the pins, restores the registers",
	       "reset 0", "w 00 00 00 ff", "pa 0f", "reset 1",
	       "regs LAYOUT=1 IOCON=80 IODIRA=ff IODIRB=ff IPOLA=00 OLATA=00 GPIOA=0f INTFA=00",
	       "reset 0", "regs LAYOUT=0 IOCON=00", "pa ff");
	// The first byte after R is the pointer at the start of the read, not data. Resets through
	// debugfs add no line, and the write to 0x20 must not appear in the log of 0x21.
	SCRIPT("message log",
	       "addr 21", "reset 0", "clearlog", "log ",
	       "w 05 00", "w 0a c4", "w 08", "r 2 00 ff", "w 00 fe", "w 00", "r 1 fe",
	       "log W 05 00|W 0a c4|W 08|R 08 00 ff|W 00 fe|W 00|R 00 fe",
	       "addr 20", "clearlog", "w 13", "log W 13", "addr 21",
	       "log W 05 00|W 0a c4|W 08|R 08 00 ff|W 00 fe|W 00|R 00 fe",
	       "clearlog", "log ", "reset 0");
	/* A read goes on from where the last message left the pointer. */
	SCRIPT("pointer carries across messages",
	       "addr 20", "reset 0", "pa ff", "pb ff", "w 12", "r 1 ff", "r 1 ff", "r 1 00", "w 00 aa", "r 1 ff");
	check_log_bounds();
	check_combined(0x20, 0x30);
}

/*
 * Messages no chip answers land in the stray log with their address: one
 * from a descriptor never selected goes to address 0, the general call.
 */
static void check_stray(void)
{
	unsigned char msg[2] = { 0x0a, 0xc4 }, got[2];
	int fd = open(bus_dev, O_RDWR);
	char *v;

	where = "stray log";
	// The earlier nxio steps and the combined transfer left entries of their own.
	CHECK(put(DBG "/stray", "x") == 0, "clearing the stray log");
	CHECK(write(fd, msg, 2) < 0 && errno == ENXIO, "unselected write: %s", strerror(errno));
	close(fd);
	use_chip(0x20);
	msg[0] = 0x05;
	msg[1] = 0x00;
	CHECK(write(busfd, msg, 2) < 0 && errno == ENXIO, "write to 0x20: %s", strerror(errno));
	CHECK(read(busfd, got, 2) < 0 && errno == ENXIO, "read from 0x20: %s", strerror(errno));
	use_chip(0x21);
	// This chip is present, so its message must be missing from the expected text below.
	CHECK(write(busfd, msg, 1) == 1, "write to 0x21: %s", strerror(errno));
	v = slurp(DBG "/stray");
	CHECK(v && !strcmp(v, "00 W 0a c4\n20 W 05 00\n20 R 2\n"), "stray log is\n%s", v ? v : "(unreadable)");
	CHECK(put(DBG "/stray", "x") == 0, "clearing the stray log");
	v = slurp(DBG "/stray");
	CHECK(v && !*v, "cleared stray log reads '%s'", v ? v : "");
}

/*
 * A chip taken off the bus (answers 0) acknowledges nothing, its messages
 * landing in the stray log, while its pins still raise its interrupt and
 * its registers stay; answers 1 puts it back as it was.
 */
static void check_answers(void)
{
	unsigned char msg[2] = { 0x0c, 0x5a }, got[2];
	char *v;

	where = "answers";
	use_chip(0x21);
	put(chip_file(cur, "reset"), "0");
	CHECK(write(busfd, msg, 2) == 2, "write GPPUA: %s", strerror(errno));
	v = slurp(chip_file(cur, "answers"));
	CHECK(v && !strcmp(v, "1\n"), "answers reads '%s' at first", v ? v : "(unreadable)");
	CHECK(put(chip_file(cur, "answers"), "0") == 0, "answers 0");
	v = slurp(chip_file(cur, "answers"));
	CHECK(v && !strcmp(v, "0\n"), "answers reads '%s' after 0", v ? v : "(unreadable)");
	CHECK(put(DBG "/stray", "x") == 0, "clearing the stray log");
	CHECK(write(busfd, msg, 1) < 0 && errno == ENXIO, "write to a silent chip: %s", strerror(errno));
	CHECK(read(busfd, got, 2) < 0 && errno == ENXIO, "read from a silent chip: %s", strerror(errno));
	v = slurp(DBG "/stray");
	CHECK(v && !strcmp(v, "21 W 0c\n21 R 2\n"), "stray log is\n%s", v ? v : "(unreadable)");
	msg[0] = 0x04;
	msg[1] = 0x01;
	CHECK(put(chip_file(cur, "answers"), "1") == 0, "answers 1");
	CHECK(write(busfd, msg, 2) == 2, "write GPINTENA: %s", strerror(errno));
	CHECK(put(chip_file(cur, "answers"), "0") == 0, "answers 0 again");
	put(chip_file(cur, "pins_a"), "fe");
	v = slurp(chip_file(cur, "int_a"));
	CHECK(v && !strcmp(v, "1\n"), "int_a of a silent chip whose pin moved is '%s'", v ? v : "");
	CHECK(put(chip_file(cur, "answers"), "2") == EINVAL, "answers 2 accepted");
	CHECK(put(chip_file(cur, "answers"), "1") == 0, "answers 1 again");
	SCRIPT("back on the bus as it was", "addr 21", "regs GPPUA=5a GPINTENA=01 INTFA=01", "w 12", "r 1 fe",
	       "regs INTFA=00");
	put(chip_file(cur, "pins_a"), "ff");
	put(chip_file(cur, "reset"), "0");
	put(DBG "/stray", "x");
}

/*
 * A claimed address has a client with the model's driver bound, so i2c-dev
 * refuses I2C_SLAVE for it with EBUSY; I2C_SLAVE_FORCE still reaches the chip.
 */
static void check_claim(void)
{
	// readlink adds no terminator; the zeroed buffer and the size less one supply it.
	char link[PATH_MAX] = "";
	unsigned char reg = 0x00;
	int fd = open(bus_dev, O_RDWR);
	char *v;

	where = "claim";
	v = slurp(DBG "/claim");
	CHECK(v && !*v, "claim reads '%s' before any claim", v ? v : "(unreadable)");
	CHECK(put(DBG "/claim", "0x21\n") == 0, "claim 0x21");
	CHECK(put(DBG "/claim", "21") == EBUSY, "second claim of 0x21 not refused with EBUSY");
	CHECK(put(DBG "/claim", "0x30") == 0, "claim 0x30, where no chip is");
	CHECK(put(DBG "/claim", "0x07") == EINVAL, "claim 0x07 not refused");
	CHECK(put(DBG "/claim", "0x78") == EINVAL, "claim 0x78 not refused");
	CHECK(put(DBG "/claim", "zz") == EINVAL, "claim zz not refused");
	v = slurp(DBG "/claim");
	CHECK(v && !strcmp(v, "0x21\n0x30\n"), "claim reads '%s'", v ? v : "(unreadable)");
	// The device name is the bus number and the address in four hex digits, so this check holds
	// for bus 3.
	CHECK(readlink("/sys/bus/i2c/devices/3-0021/driver", link, sizeof(link) - 1) > 0 &&
	      strstr(link, "/mcp23017_sim_claim"), "3-0021 is bound to '%s'", link);
	errno = 0;
	CHECK(ioctl(fd, I2C_SLAVE, 0x21) < 0 && errno == EBUSY, "I2C_SLAVE 0x21: %s", strerror(errno));
	CHECK(ioctl(fd, I2C_SLAVE, 0x30) < 0 && errno == EBUSY, "I2C_SLAVE 0x30: %s", strerror(errno));
	// An address without a claim must remain selectable while others are held.
	CHECK(ioctl(fd, I2C_SLAVE, 0x25) == 0, "I2C_SLAVE 0x25: %s", strerror(errno));
	put(chip_file(0x21, "log"), "x");
	CHECK(ioctl(fd, I2C_SLAVE_FORCE, 0x21) == 0 && write(fd, &reg, 1) == 1,
	      "I2C_SLAVE_FORCE 0x21 and a write: %s", strerror(errno));
	v = slurp(chip_file(0x21, "log"));
	CHECK(v && !strcmp(v, "W 00\n"), "0x21 log is '%s'", v ? v : "(unreadable)");
	close(fd);
}

static void phase_sparse(void)
{
	check_adapter();
	check_dirs("0x21 0x25");
	SCRIPT("absent addresses",
	       "addr 20", "nxio", "addr 22", "nxio", "addr 27", "nxio", "addr 26", "nxio",
	       "addr 21", "reset 0", "w 00", "r 2 ff ff", "regs LAYOUT=0",
	       "addr 25", "w 00", "r 2 ff ff", "regs LAYOUT=0");
	check_combined(0x21, 0x20);
	where = "absent log";
	CHECK(access(DBG "/0x20", F_OK) != 0, "0x20 has a debugfs directory");
	check_stray();
	check_answers();
	check_claim();
}

static void phase_bank1(void)
{
	check_adapter();
	check_dirs("0x20 0x21 0x22 0x23 0x24 0x25 0x26 0x27");
	check_power_on_all(1);
	SCRIPT("bank1 power-on over the bus",
	       "addr 23", "w 00", "r 11 ff 00 00 00 00 80 00 00 00 ff 00",
	       "w 10", "r 11 ff 00 00 00 00 80 00 00 00 ff 00",
	       "w 05 00", "w 0a c4", "regs LAYOUT=1 IOCON=c4");
	/* The daemon's whole set-up and interrupt read of one pressed button. */
	SCRIPT("daemon-style session",
	       "addr 24", "clearlog",
	       "w 05 00", "w 0a 44", "w 0b 80", "regs LAYOUT=1 IOCON=80",
	       "w 00", "r 2 ff 00", "w 00 ff 00",
	       "w 00", "r 11 ff 00 00 00 00 80 00 00 00 ff 00",
	       "w 00 ff 00 ff 00 00 80 ff 00 00 ff 00",
	       "w 08", "r 2 00 ff",
	       "pa f7", "int 1", "w 08", "r 2 f7 f7", "int 0",
	       "pa ff", "int 1", "w 08", "r 2 ff ff", "int 0",
	       "log W 05 00|W 0a 44|W 0b 80|W 00|R 00 ff 00|W 00 ff 00|W 00"
	       "|R 00 ff 00 00 00 00 80 00 00 00 ff 00|W 00 ff 00 ff 00 00 80 ff 00 00 ff 00"
	       "|W 08|R 08 00 ff|W 08|R 08 f7 f7|W 08|R 08 ff ff");
}

static void phase_bus1(void)
{
	where = "bus 1";
	// Shows that the parameter moved the adapter instead of adding a second one.
	CHECK(access("/dev/i2c-3", F_OK) != 0, "/dev/i2c-3 exists with bus=1");
	check_adapter();
	check_dirs("0x20 0x21 0x22 0x23 0x24 0x25 0x26 0x27");
	check_power_on_all(0);
	SCRIPT("traffic on bus 1",
	       "addr 27", "clearlog", "w 05 00", "w 0a c4", "regs LAYOUT=1 IOCON=c4",
	       "w 10", "r 2 ff 00", "log W 05 00|W 0a c4|W 10|R 10 ff 00");
	check_combined(0x27, 0x30);
}

/* ---- the converters ----------------------------------------------------------- */

static double now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* The config register over the bus (the pointer is left at config). */
static int bus_config(void)
{
	unsigned char p = 1, b[2];

	if (write(busfd, &p, 1) != 1 || read(busfd, b, 2) != 2)
		return -1;
	return b[0] << 8 | b[1];
}

static int bus_conversion(void)
{
	unsigned char p = 0, b[2];

	if (write(busfd, &p, 1) != 1 || read(busfd, b, 2) != 2)
		return -1;
	return b[0] << 8 | b[1];
}

/* Conversions a converter completed since load. */
static long conversions(int addr)
{
	char *v = slurp(chip_file(addr, "conversions"));

	return v ? strtol(v, NULL, 10) : -1;
}

/* Reads of the conversion register during a single-shot conversion, since load. */
static long early_reads(int addr)
{
	char *v = slurp(chip_file(addr, "conversions")), *end;

	if (!v)
		return -1;
	strtol(v, &end, 10);
	return strtol(end, NULL, 10);
}

/*
 * A single-shot conversion with this config: OS reads 0 and the conversion
 * register keeps its old value until it is done, which takes at least one
 * period of its data rate (and not much more, even under emulation).
 */
static void check_conversion_time(int addr, int config, double period_ms, int want)
{
	unsigned char w[3] = { 1, config >> 8, config & 0xff };
	int before, c = -1, v;
	long early;
	double t0, t1;

	use_chip(addr);
	before = bus_conversion();
	early = early_reads(addr);
	t0 = now_ms();
	CHECK(write(busfd, w, 3) == 3, "config %04x: %s", config, strerror(errno));
	CHECK((bus_config() & 0x8000) == 0, "0x%02x config %04x: OS is 1 at once", addr, config);
	v = bus_conversion();
	CHECK(v == before || now_ms() - t0 >= period_ms, "0x%02x: the conversion register changed to %04x within %.2f ms",
	      addr, v, now_ms() - t0);
	CHECK(early_reads(addr) == early + 1 || now_ms() - t0 >= period_ms, "0x%02x: a read during the conversion is not counted early",
	      addr);
	early = early_reads(addr);
	do
		c = bus_config();
	while (c >= 0 && !(c & 0x8000) && now_ms() - t0 < 2000);
	t1 = now_ms();
	CHECK(c >= 0 && (c & 0x8000), "0x%02x config %04x: no end of conversion", addr, config);
	CHECK(t1 - t0 >= period_ms && t1 - t0 < period_ms + 100, "0x%02x config %04x: done after %.2f ms, period %.2f ms",
	      addr, config, t1 - t0, period_ms);
	CHECK(c == (config | 0x8000), "0x%02x: config reads %04x after the conversion, want %04x", addr, c,
	      config | 0x8000);
	v = bus_conversion();
	CHECK(v == want, "0x%02x config %04x: conversion %04x, want %04x", addr, config, v, want);
	CHECK(early_reads(addr) == early, "0x%02x: a read after the conversion counted early", addr);
}

static void check_adc_power_on(int addr)
{
	char name[32];

	snprintf(name, sizeof(name), "0x%02x power-on", addr);
	use_chip(addr);
	run_script(name, (const char *const[]){
		"regs CONVERSION=0000 CONFIG=8583 LO_THRESH=8000 HI_THRESH=7fff POINTER=00 ALERT=1",
		"r 2 00 00", "r 4 00 00 00 00",
		"w 01", "r 2 85 83", "r 3 85 83 85", "w 02", "r 2 80 00", "w 03", "r 2 7f ff",
		/* The pointer's reserved bits are ignored, its two low bits name the register. */
		"w fd", "r 2 85 83", "regs POINTER=01",
		"rdy 1 0", NULL });
}

/*
 * Each MUX, PGA and chip: the code of a conversion of the inputs set through
 * debugfs (the ADS1015's 12 bits left-justified), clipped at full scale.
 */
static void check_adc_codes(void)
{
	static const struct {
		int addr, config;
		int ain[4];	/* mV */
		int want;
	} cases[] = {
		{ 0x48, 0xc3e3, { 1651, 0, 0, 0 }, 0x3398 },	/* AIN0-GND ±4.096 V: 13208 */
		{ 0x49, 0xc3e3, { 1651, 0, 0, 0 }, 0x3390 },	/* the same on 12 bits: 825 */
		{ 0x48, 0xc5e3, { 1650, 0, 0, 0 }, 0x6720 },	/* ±2.048 V: 26400 */
		{ 0x48, 0xc1e3, { 1650, 0, 0, 0 }, 0x2260 },	/* ±6.144 V: 8800 */
		{ 0x48, 0xcfe3, { 100, 0, 0, 0 }, 0x3200 },	/* ±0.256 V (111): 12800 */
		{ 0x48, 0xc5e3, { 3300, 0, 0, 0 }, 0x7fff },	/* above full scale: clipped */
		{ 0x49, 0xc5e3, { 3300, 0, 0, 0 }, 0x7ff0 },
		{ 0x48, 0x83e3, { 1650, 2000, 0, 0 }, 0xf510 },	/* AIN0-AIN1: -350 mV, -2800 */
		{ 0x49, 0x83e3, { 1650, 2000, 0, 0 }, 0xf510 },	/* -175 */
		{ 0x48, 0x93e3, { 1000, 0, 0, 250 }, 0x1770 },	/* AIN0-AIN3: 6000 */
		{ 0x48, 0xa3e3, { 0, 1000, 0, 250 }, 0x1770 },	/* AIN1-AIN3 */
		{ 0x48, 0xb3e3, { 0, 0, 1000, 250 }, 0x1770 },	/* AIN2-AIN3 */
		{ 0x48, 0xd3e3, { 0, 2, 0, 0 }, 0x0010 },	/* AIN1-GND */
		{ 0x48, 0xe3e3, { 0, 0, 3, 0 }, 0x0018 },	/* AIN2-GND */
		{ 0x48, 0xf3e3, { 0, 0, 0, 4 }, 0x0020 },	/* AIN3-GND */
		{ 0x48, 0xc3e3, { -1, 0, 0, 0 }, 0xfff8 },	/* below GND */
		{ 0x48, 0x83e3, { 0, 5000, 0, 0 }, 0x8000 },	/* below full scale: clipped */
		{ 0x49, 0x83e3, { 0, 5000, 0, 0 }, 0x8000 },
	};

	where = "codes";
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char file[8], mv[16];
		unsigned char w[3] = { 1, cases[i].config >> 8, cases[i].config & 0xff };
		int v;

		for (int ch = 0; ch < 4; ch++) {
			snprintf(file, sizeof(file), "ain%d", ch);
			snprintf(mv, sizeof(mv), "%d", cases[i].ain[ch]);
			CHECK(put(chip_file(cases[i].addr, file), mv) == 0, "case %zu: %s %s", i, file, mv);
		}
		use_chip(cases[i].addr);
		CHECK(write(busfd, w, 3) == 3, "case %zu: config: %s", i, strerror(errno));
		run_step("done");
		v = bus_conversion();
		CHECK(v == cases[i].want, "case %zu: 0x%02x config %04x gives %04x, want %04x", i, cases[i].addr,
		      cases[i].config, v, cases[i].want);
	}
}

/* The input files: millivolts and codes, read back, refused when out of range. */
static void check_adc_inputs(void)
{
	char *v;

	where = "inputs";
	use_chip(0x48);
	/* Codes at ±4.096 V (0.125 mV each), whatever the PGA in force (here ±2.048 V, the power-on one). */
	CHECK(put(chip_file(0x48, "ain0"), "1650") == 0, "ain0 1650");
	v = slurp(chip_file(0x48, "ain0"));
	CHECK(v && !strcmp(v, "1650.000\n"), "ain0 reads '%s'", v ? v : "");
	v = slurp(chip_file(0x48, "raw0"));
	CHECK(v && !strcmp(v, "13200\n"), "raw0 at 1650 mV reads '%s'", v ? v : "");
	SCRIPT("raw codes", "addr 48", "reset 1", "raw 0 12345", "w 01 c3 e3", "done", "w 00", "r 2 30 39",
	       "w 01 c5 e3", "done", "w 00", "r 2 60 72");
	v = slurp(chip_file(0x48, "ain0"));
	CHECK(v && !strcmp(v, "1543.125\n"), "ain0 after raw 12345 reads '%s'", v ? v : "");
	v = slurp(chip_file(0x48, "raw0"));
	CHECK(v && !strcmp(v, "12345\n"), "raw0 reads '%s'", v ? v : "");
	CHECK(put(chip_file(0x48, "raw0"), "-32768") == 0, "raw0 -32768");
	v = slurp(chip_file(0x48, "ain0"));
	CHECK(v && !strcmp(v, "-4096.000\n"), "ain0 after raw -32768 reads '%s'", v ? v : "");
	CHECK(put(chip_file(0x48, "raw0"), "32768") == ERANGE, "raw0 32768 accepted");
	CHECK(put(chip_file(0x49, "raw0"), "2048") == ERANGE, "0x49 raw0 2048 accepted");
	CHECK(put(chip_file(0x49, "raw0"), "-2048") == 0, "0x49 raw0 -2048");
	CHECK(put(chip_file(0x48, "ain1"), "6145") == ERANGE, "ain1 6145 accepted");
	CHECK(put(chip_file(0x48, "ain1"), "-6145") == ERANGE, "ain1 -6145 accepted");
	CHECK(put(chip_file(0x48, "ain1"), "1.5") == EINVAL, "ain1 1.5 accepted");
	CHECK(put(chip_file(0x48, "ain1"), "-6144") == 0, "ain1 -6144");
	v = slurp(chip_file(0x48, "ain1"));
	CHECK(v && !strcmp(v, "-6144.000\n"), "ain1 reads '%s'", v ? v : "");
	for (int ch = 0; ch < 4; ch++) {
		char file[8];

		snprintf(file, sizeof(file), "ain%d", ch);
		put(chip_file(0x48, file), "0");
		put(chip_file(0x49, file), "0");
	}
}

/*
 * The conversion time each data rate gives, on both chips; continuous mode
 * converts on its own at that rate until single-shot mode is written.
 */
static void check_adc_timing(void)
{
	static const struct {
		int addr, config;
		double period_ms;
	} cases[] = {
		{ 0x48, 0xc303, 125.0 },	/* ADS1115 DR 000: 8 SPS */
		{ 0x48, 0xc383, 1000.0 / 128 },	/* 100: 128 SPS, the power-on rate */
		{ 0x48, 0xc3c3, 1000.0 / 475 },
		{ 0x48, 0xc3e3, 1000.0 / 860 },
		{ 0x49, 0xc303, 1000.0 / 128 },	/* ADS1015 DR 000: 128 SPS */
		{ 0x49, 0xc383, 1000.0 / 1600 },	/* 100: its power-on rate */
		{ 0x49, 0xc3e3, 1000.0 / 3300 },
	};
	long n0, n;
	double t0, t;
	int c;

	where = "timing";
	put(chip_file(0x48, "ain0"), "1000");
	put(chip_file(0x49, "ain0"), "1000");
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		check_conversion_time(cases[i].addr, cases[i].config, cases[i].period_ms,
				      cases[i].addr == 0x48 ? 8000 : 500 << 4);
	/* The conversion register holds the old value until the new one is done. */
	use_chip(0x48);
	put(chip_file(0x48, "ain0"), "2000");
	check_conversion_time(0x48, 0xc303, 125.0, 16000);

	/* Continuous, 475 SPS, for about 200 ms. */
	where = "continuous";
	n0 = conversions(0x48);
	t0 = now_ms();
	SCRIPT("continuous", "addr 48", "w 01 42 c3");
	c = bus_config();
	CHECK(c == 0x42c3, "continuous: config reads %04x, want 42c3 (OS 0)", c);
	usleep(200000);
	SCRIPT("single-shot again", "addr 48", "w 01 43 c3");
	t = now_ms() - t0;
	usleep(10000);
	n = conversions(0x48) - n0;
	CHECK(n >= 1 && n <= t * 475 / 1000 + 2, "continuous: %ld conversions in %.1f ms at 475 SPS", n, t);
	CHECK(n >= 20, "continuous: only %ld conversions in %.1f ms at 475 SPS", n, t);
	usleep(20000);
	CHECK(conversions(0x48) == n0 + n, "conversions go on after single-shot mode was written");
	c = bus_config();
	CHECK(c == 0xc3c3, "after continuous: config reads %04x, want c3c3", c);
}

/* Whether the rdy file polls readable within ms. */
static int rdy_pollable(int fd, int ms)
{
	struct pollfd p = { fd, POLLIN, 0 };

	return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

static int rdy_pread(int fd, char *buf, size_t n)
{
	ssize_t r = pread(fd, buf, n - 1, 0);

	buf[r > 0 ? r : 0] = 0;
	return r > 0;
}

/*
 * ALERT/RDY: high-impedance (1) with the comparator queue off; in the
 * conversion-ready mode (Hi_thresh MSB 1, Lo_thresh MSB 0) it asserts at
 * COMP_POL's level at the end of a single-shot conversion and lets go at the
 * start of the next; in continuous mode each conversion is a pulse. The
 * rdy file polls readable when the pin changed.
 */
static void check_rdy(void)
{
	char buf[64];
	int fd;

	SCRIPT("rdy off", "addr 48", "reset 1", "w 01 c3 83", "rdy 1 0", "done", "rdy 1 0",
	       /* Thresholds alone, with the queue off: still high-impedance. */
	       "w 03 80 00", "w 02 00 00", "w 01 c3 83", "done", "rdy 1 0",
	       "regs LO_THRESH=0000 HI_THRESH=8000 ALERT=1");
	SCRIPT("rdy active low", "addr 48", "w 01 c3 80", "rdy 1 0", "done", "rdy 0 0", "regs ALERT=0",
	       /* A config without OS starts nothing: the pin stays asserted. */
	       "w 01 43 80", "rdy 0 0",
	       /* A conversion started lets go; its end asserts again. */
	       "w 01 c3 80", "rdy 1 0", "done", "rdy 0 0",
	       /* Out of conversion-ready mode: inactive. */
	       "w 03 7f ff", "rdy 1 0", "w 03 80 00", "rdy 0 0", "w 02 80 00", "rdy 1 0", "w 02 00 00",
	       "w 01 c3 83", "rdy 1 0", "done");
	SCRIPT("rdy active high", "addr 48", "w 01 c3 88", "rdy 0 0", "done", "rdy 1 0", "w 01 43 88", "rdy 1 0");
	SCRIPT("rdy pulses", "addr 48", "w 01 c3 80", "done", "w 01 42 e0");
	usleep(100000);
	SCRIPT("rdy pulses end", "addr 48", "w 01 43 e0", "done");
	where = "rdy pulses";
	{
		char *v = slurp(chip_file(0x48, "rdy"));
		unsigned int level = 9, pulses = 0;

		/* The last conversion ends in single-shot mode, which asserts the pin. */
		CHECK(v && sscanf(v, "%u %u", &level, &pulses) == 2 && level == 0 && pulses >= 10,
		      "after 100 ms continuous at 860 SPS rdy reads '%s'", v ? v : "");
	}
	SCRIPT("rdy reset", "addr 48", "w 01 c3 80", "done", "regs ALERT=0", "reset 1");
	where = "rdy after reset";
	{
		char *v = slurp(chip_file(0x48, "rdy"));

		CHECK(v && v[0] == '1', "rdy after reset reads '%s'", v ? v : "");
	}

	where = "rdy poll";
	fd = open(chip_file(0x48, "rdy"), O_RDONLY);
	CHECK(fd >= 0, "open rdy: %s", strerror(errno));
	CHECK(rdy_pollable(fd, 0), "rdy not readable on its first poll");
	CHECK(rdy_pread(fd, buf, sizeof(buf)), "read rdy");
	CHECK(!rdy_pollable(fd, 20), "rdy readable with nothing changed");
	SCRIPT("rdy poll set-up", "addr 48", "w 03 80 00", "w 02 00 00");
	rdy_pread(fd, buf, sizeof(buf));
	{
		unsigned char w[3] = { 1, 0xc3, 0x00 };	/* 8 SPS: 125 ms */
		double t0 = now_ms(), t;

		where = "rdy poll";
		CHECK(write(busfd, w, 3) == 3, "start: %s", strerror(errno));
		CHECK(rdy_pollable(fd, 100), "no change at the conversion's start");
		rdy_pread(fd, buf, sizeof(buf));
		CHECK(buf[0] == '1', "rdy at the start reads '%s'", buf);
		CHECK(rdy_pollable(fd, 1000), "no change at the conversion's end");
		t = now_ms() - t0;
		rdy_pread(fd, buf, sizeof(buf));
		CHECK(buf[0] == '0', "rdy at the end reads '%s'", buf);
		CHECK(t >= 125 && t < 225, "the end polled after %.1f ms, want 125 ms", t);
	}
	close(fd);
	put(chip_file(0x48, "reset"), "1");
}

/* A converter off the bus (answers 0) lands in the stray log; back, it is as it was. */
static void check_adc_answers(void)
{
	char *v;

	where = "adc answers";
	SCRIPT("adc answers", "addr 48", "reset 1", "w 02 12 34");
	CHECK(put(chip_file(0x48, "answers"), "0") == 0, "answers 0");
	put(DBG "/stray", "x");
	SCRIPT("adc off the bus", "addr 48", "nxio", "addr 4a", "nxio", "addr 4b", "nxio");
	v = slurp(DBG "/stray");
	CHECK(v && !strcmp(v, "48 W 00\n48 R 2\n4a W 00\n4a R 2\n4b W 00\n4b R 2\n"), "stray log is\n%s",
	      v ? v : "(unreadable)");
	v = slurp(chip_file(0x48, "answers"));
	CHECK(v && !strcmp(v, "0\n"), "answers reads '%s'", v ? v : "");
	CHECK(put(chip_file(0x48, "answers"), "2") == EINVAL, "answers 2 accepted");
	CHECK(put(chip_file(0x48, "answers"), "1") == 0, "answers 1");
	SCRIPT("adc back", "addr 48", "r 2 12 34", "regs LO_THRESH=1234", "reset 1", "regs LO_THRESH=8000");
	put(DBG "/stray", "x");
}

static void phase_adc(void)
{
	check_adapter();
	check_dirs("0x20 0x48 0x49");
	check_adc_power_on(0x48);
	check_adc_power_on(0x49);
	SCRIPT("expander beside", "addr 20", "w 00", "r 2 ff ff");
	/* The conversion register is read-only; a write of one data byte changes nothing. */
	SCRIPT("read-only conversion", "addr 48", "w 00 12 34", "r 2 00 00", "w 02 12", "r 2 80 00",
	       "w 02 12 34 56", "r 2 12 34", "reset 1", "regs LO_THRESH=8000");
	SCRIPT("adc log", "addr 48", "clearlog", "w 01", "r 2 85 83", "w 01 c3 e3", "done", "w 00", "r 3 00 00 00",
	       "log W 01|R 01 85 83|W 01 c3 e3|W 00|R 00 00 00 00", "clearlog", "log ", "reset 1");
	check_adc_codes();
	check_adc_inputs();
	check_adc_timing();
	check_rdy();
	check_adc_answers();
}

int main(int argc, char **argv)
{
	if (argc == 3 && !strcmp(argv[1], "exit")) {
		/* isa-debug-exit at 0xf4: QEMU exits with (status << 1) | 1. */
		if (ioperm(0xf4, 1, 1) == 0)
			outb((unsigned char)atoi(argv[2]), 0xf4);
		return 1;
	}
	if (argc != 2) {
		fprintf(stderr, "usage: vmcheck all|sparse|bank1|bus1|adc|exit N\n");
		return 2;
	}
	if (!strcmp(argv[1], "bus1")) {
		bus_nr = 1;
		snprintf(bus_dev, sizeof(bus_dev), "/dev/i2c-%d", bus_nr);
	}
	if (!strcmp(argv[1], "all"))
		phase_all();
	else if (!strcmp(argv[1], "sparse"))
		phase_sparse();
	else if (!strcmp(argv[1], "bank1"))
		phase_bank1();
	else if (!strcmp(argv[1], "bus1"))
		phase_bus1();
	else if (!strcmp(argv[1], "adc"))
		phase_adc();
	else
		return 2;
	if (busfd >= 0)
		close(busfd);
	printf("vmcheck %s: %d checks, %d failed\n", argv[1], checks, failures);
	return failures ? 1 : 0;
}
