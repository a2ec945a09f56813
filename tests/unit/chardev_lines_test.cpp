// The character device's line request, built from the pin map: which lines,
// in what order, with which flags and output values.
#include <linux/gpio.h>
#include <vector>

#include <gtest/gtest.h>

#include "config/pin_map.h"
#include "gpio/chardev_lines.h"

namespace {

constexpr uint64_t BUTTON = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                            GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr uint64_t INTERRUPT = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                               GPIO_V2_LINE_FLAG_EDGE_FALLING;

// The flags and output value the request gives line index i.
struct Line {
    uint32_t offset;
    uint64_t flags;
    int value; // -1: not an output
    bool operator==(const Line &) const = default;
};

std::vector<Line> linesOf(const gpio_v2_line_request &request)
{
    std::vector<Line> lines;
    for (uint32_t i = 0; i < request.num_lines; i++) {
        Line line{request.offsets[i], request.config.flags, -1};
        for (uint32_t a = 0; a < request.config.num_attrs; a++) {
            const gpio_v2_line_config_attribute &attr = request.config.attrs[a];
            if (((attr.mask >> i) & 1u) == 0)
                continue;
            if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
                line.flags = attr.attr.flags;
            else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                line.value = int((attr.attr.values >> i) & 1u);
        }
        lines.push_back(line);
    }
    return lines;
}

void PrintTo(const Line &l, std::ostream *out)
{
    *out << "{" << l.offset << " flags 0x" << std::hex << l.flags << std::dec << " value "
         << l.value << "}";
}

TEST(ChardevRequest, EachKindOfLineGetsItsFlags)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, int32_t>> keys;
        std::vector<int> combo;
        std::vector<std::pair<int, int>> irq; // line, address
        std::vector<Line> expected;
        uint32_t attrs;
    } cases[] = {
        {"nothing", {}, {}, {}, {}, 0},
        {"keys in line order", {{17, 28}, {4, 30}}, {}, {}, {{4, BUTTON, -1}, {17, BUTTON, -1}}, 0},
        {"keyless combo pins are buttons; expander pins are not lines",
         {{40, 30}}, {6, 13, 40}, {}, {{6, BUTTON, -1}, {13, BUTTON, -1}}, 0},
        {"an INT line takes the falling edge only", {{40, 30}}, {}, {{27, 0x21}},
         {{27, INTERRUPT, -1}}, 1},
        {"a ground line is an output at 0", {{22, GND_MARK}, {23, 28}}, {}, {},
         {{22, GPIO_V2_LINE_FLAG_OUTPUT, 0}, {23, BUTTON, -1}}, 2},
        {"all at once", {{0, 1}, {22, GND_MARK}, {31, 2}}, {5, 6}, {{4, 0x20}},
         {{0, BUTTON, -1}, {4, INTERRUPT, -1}, {5, BUTTON, -1}, {6, BUTTON, -1},
          {22, GPIO_V2_LINE_FLAG_OUTPUT, 0}, {31, BUTTON, -1}}, 3},
    };
    for (const Case &c : cases) {
        PinMap map;
        clearPinMap(map);
        for (auto [pin, key] : c.keys)
            map.pinKey[pin] = key;
        for (int pin : c.combo)
            pinSetAdd(map.comboMask, pin);
        map.comboKey = c.combo.empty() ? 0 : 1;
        for (auto [line, address] : c.irq) {
            map.mcpMask |= 1u << line;
            map.irqExpander[line] = uint8_t(address);
        }
        gpio_v2_line_request request;
        int count = buildLineRequest(map, request);
        EXPECT_EQ(count, int(c.expected.size())) << c.what;
        EXPECT_EQ(linesOf(request), c.expected) << c.what;
        EXPECT_EQ(request.config.num_attrs, c.attrs) << c.what;
        EXPECT_STREQ(request.consumer, "quillmox") << c.what;
        EXPECT_EQ(request.fd, 0) << c.what;
    }
}

} // namespace
