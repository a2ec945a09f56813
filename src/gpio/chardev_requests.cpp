/*
 * Hands each call straight to ioctl with the caller's own structure, which the kernel reads or
 * fills in; nothing is retried, so result and errno reach the caller as the kernel left them.
 */
#include "gpio/chardev_requests.h"

#include <sys/ioctl.h>

int gpioChipInfo(int chipFd, gpiochip_info &info)
{
    return ioctl(chipFd, GPIO_GET_CHIPINFO_IOCTL, &info);
}

int gpioLineInfo(int chipFd, gpio_v2_line_info &info)
{
    return ioctl(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info);
}

int gpioRequestLines(int chipFd, gpio_v2_line_request &request)
{
    return ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request);
}

int gpioReadValues(int requestFd, gpio_v2_line_values &values)
{
    return ioctl(requestFd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
}

int gpioSetLineConfig(int requestFd, const gpio_v2_line_config &config)
{
    return ioctl(requestFd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
}
