// The one boundary to the GPIO character device's requests: every ioctl
// the chardev backend makes on a chip's descriptor or on its line
// request's is one of these calls. Opening and closing the chip's node and
// reading the request's edge events are plain file operations and stay in
// chardev_lines.cpp. Tests link their own, since no stand-in file answers
// these. Each returns 0, or -1 with errno set when refused.
#pragma once

#include <linux/gpio.h>

// GPIO_GET_CHIPINFO_IOCTL: the chip's name, label and number of lines.
int gpioChipInfo(int chipFd, gpiochip_info &info);
// GPIO_V2_GET_LINEINFO_IOCTL: the line at info.offset, with its consumer.
int gpioLineInfo(int chipFd, gpio_v2_line_info &info);
// GPIO_V2_GET_LINE_IOCTL: the lines requested, their descriptor in request.fd.
int gpioRequestLines(int chipFd, gpio_v2_line_request &request);
// GPIO_V2_LINE_GET_VALUES_IOCTL: the levels of the lines in values.mask.
int gpioReadValues(int requestFd, gpio_v2_line_values &values);
// GPIO_V2_LINE_SET_CONFIG_IOCTL: the requested lines configured anew.
int gpioSetLineConfig(int requestFd, const gpio_v2_line_config &config);
