// SPDX-License-Identifier: GPL-2.0
/*
 * A board file for the kernel's own gpio-keys driver in the test bed: one
 * platform device "gpio-keys" whose buttons are lines of the gpio-mockup
 * chip, given by their global GPIO numbers, so that the kernel's driver
 * turns the lines the daemon is measured on into input events of its own.
 * Every button is active low (a press grounds the line), a key (EV_KEY), and
 * debounced for debounce_ms. Loading fails when gpio-keys does not take the
 * device (the driver not loaded, a line taken by another user or not there),
 * so that a test learns at once that there is no such device.
 */

#include <linux/gpio.h>
#include <linux/gpio_keys.h>
#include <linux/input.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/platform_device.h>

#define BOARD_BUTTONS	8
#define BOARD_DESC_LEN	16

static int gpios[BOARD_BUTTONS];
static int ngpios;
module_param_array(gpios, int, &ngpios, 0400);
MODULE_PARM_DESC(gpios, "global GPIO numbers of the buttons (one to eight)");

static unsigned int codes[BOARD_BUTTONS];
static int ncodes;
module_param_array(codes, uint, &ncodes, 0400);
MODULE_PARM_DESC(codes, "key code of each button, in the order of gpios");

static int debounce_ms = 20;
module_param(debounce_ms, int, 0400);
MODULE_PARM_DESC(debounce_ms, "debounce interval of every button in ms (default 20)");

static char *name = "gpio-keys";
module_param(name, charp, 0400);
MODULE_PARM_DESC(name, "name of the input device (default gpio-keys)");

/* The driver keeps pointers to these while the device lives. */
static struct gpio_keys_button buttons[BOARD_BUTTONS];
static char descs[BOARD_BUTTONS][BOARD_DESC_LEN];
static struct platform_device *board;

static int __init board_init(void)
{
	struct gpio_keys_platform_data pdata = {};
	struct platform_device_info info = {};
	int i;

	if (ngpios < 1 || ncodes != ngpios || debounce_ms < 0) {
		pr_err("gpio_keys_board: gpios= and codes= need 1 to %d buttons each, the same number; debounce_ms= 0 or more\n",
		       BOARD_BUTTONS);
		return -EINVAL;
	}
	for (i = 0; i < ngpios; i++) {
		if (!gpio_is_valid(gpios[i]) || codes[i] == 0 || codes[i] > KEY_MAX) {
			pr_err("gpio_keys_board: button %d: GPIO %d or key code %u out of range\n",
			       i, gpios[i], codes[i]);
			return -EINVAL;
		}
		/* The label of the line and the name of its interrupt. */
		snprintf(descs[i], sizeof(descs[i]), "bed-line%d", gpios[i]);
		buttons[i] = (struct gpio_keys_button){
			.code = codes[i],
			.gpio = gpios[i],
			.active_low = 1,
			.desc = descs[i],
			.type = EV_KEY,
			.debounce_interval = debounce_ms,
		};
	}
	pdata.buttons = buttons;
	pdata.nbuttons = ngpios;
	pdata.name = name;

	/* The platform data is copied into the device; the buttons are not. */
	info.name = "gpio-keys";
	info.id = PLATFORM_DEVID_AUTO;
	info.data = &pdata;
	info.size_data = sizeof(pdata);
	board = platform_device_register_full(&info);
	if (IS_ERR(board))
		return PTR_ERR(board);

	/* gpio-keys probes as the device is added, when it is loaded. */
	if (!board->dev.driver) {
		platform_device_unregister(board);
		pr_err("gpio_keys_board: gpio-keys did not take the device: is gpio_keys loaded, are the lines free?\n");
		return -ENODEV;
	}
	return 0;
}

static void __exit board_exit(void)
{
	platform_device_unregister(board);
}

module_init(board_init);
module_exit(board_exit);

MODULE_DESCRIPTION("gpio-keys buttons on gpio-mockup lines, for the quillmox test bed");
MODULE_LICENSE("GPL");
