// The analog-to-digital converters an ADC line may name, as their datasheet
// gives them: the one table of their facts, for the reader, the sampling
// and the checks alike.
//
// ADS1115 and ADS1015: four single-ended inputs through one multiplexer,
// one conversion at a time, four 16-bit registers behind a pointer byte.
// The ADS1115 converts to 16 bits; the ADS1015 to 12, left-justified in the
// same conversion register (its low 4 bits 0). Raw values, as files write
// them, are the converter's own codes: 0..32767 (ADS1115) or 0..2047
// (ADS1015) from 0 V to the full-scale voltage.
#pragma once

#include <cstdint>

enum class ConverterType : uint8_t { ADS1115, ADS1015 };
constexpr int CONVERTER_TYPE_COUNT = 2;

// Four addresses, strapped by ADDR: to GND 0x48, VDD 0x49, SDA 0x4A, SCL 0x4B.
constexpr int CONVERTER_BASE_ADDRESS = 0x48;
constexpr int CONVERTER_COUNT = 4;
constexpr int CONVERTER_CHANNELS = 4; // AIN0..AIN3

constexpr int DATA_RATE_CODES = 8;
struct ConverterFacts {
    const char *name;     // as a file writes it, in any case
    uint8_t bits;         // of a conversion
    uint8_t shift;        // the conversion register holds the code shifted left this much
    int32_t fullScale;    // the largest single-ended code
    // Samples per second of each DR code, 0b000 first.
    int32_t samplesPerSecond[DATA_RATE_CODES];
    // A resting input's noise, in codes: the kernel drops changes this
    // small (fuzz), so a stick at rest sends nothing.
    int32_t noiseCodes;
};
inline constexpr ConverterFacts CONVERTER_FACTS[CONVERTER_TYPE_COUNT] = {
    {"ADS1115", 16, 0, 32767, {8, 16, 32, 64, 128, 250, 475, 860}, 4},
    {"ADS1015", 12, 4, 2047, {128, 250, 490, 920, 1600, 2400, 3300, 3300}, 1},
};
constexpr const ConverterFacts &converterFacts(ConverterType type) { return CONVERTER_FACTS[int(type)]; }

// Registers, chosen by the pointer byte written first.
constexpr uint8_t ADC_CONVERSION = 0x00;
constexpr uint8_t ADC_CONFIG = 0x01;
constexpr uint8_t ADC_LO_THRESH = 0x02;
constexpr uint8_t ADC_HI_THRESH = 0x03;

// The config register, high bit first.
constexpr uint16_t ADC_OS = 0x8000;              // written 1: start a single conversion
constexpr int ADC_MUX_SHIFT = 12;                // 0b100 + n: AINn against GND
constexpr uint16_t ADC_MUX_SINGLE = 0b100;
constexpr uint16_t ADC_PGA_4096 = 0b001 << 9;    // full scale ±4.096 V
constexpr uint16_t ADC_MODE_SINGLE = 0x0100;     // power down after each conversion
constexpr int ADC_DR_SHIFT = 5;
constexpr uint16_t ADC_COMP_QUE_OFF = 0b11;      // comparator off, ALERT/RDY high-impedance
constexpr uint16_t ADC_COMP_QUE_ONE = 0b00;      // ALERT/RDY asserted after one conversion
// With Hi_thresh's MSB 1 and Lo_thresh's 0, ALERT/RDY is the
// conversion-ready signal: it goes low at the end of each conversion
// (COMP_POL 0, active low; open-drain, so the daemon pulls it up).
constexpr uint16_t ADC_READY_LO_THRESH = 0x0000;
constexpr uint16_t ADC_READY_HI_THRESH = 0x8000;

// The config word that starts a conversion of channel at that DR code.
constexpr uint16_t adcStartWord(int channel, int rateCode, bool readyPin)
{
    return uint16_t(ADC_OS | (ADC_MUX_SINGLE + channel) << ADC_MUX_SHIFT | ADC_PGA_4096 | ADC_MODE_SINGLE |
                    rateCode << ADC_DR_SHIFT | (readyPin ? ADC_COMP_QUE_ONE : ADC_COMP_QUE_OFF));
}

// The full-scale voltage the daemon sets (PGA ±4.096 V), in mV, and the
// supply a common thumbstick's potentiometer spans.
constexpr int32_t ADC_FULL_SCALE_MV = 4096;
constexpr int32_t STICK_SUPPLY_MV = 3300;
// The code of a voltage in mV: 3.3 V is 26400 on an ADS1115, 1650 on an ADS1015.
constexpr int32_t codeOfMillivolts(const ConverterFacts &facts, int32_t mv)
{
    return int32_t((int64_t(mv) * (facts.fullScale + 1)) / ADC_FULL_SCALE_MV);
}

// The internal oscillator runs within ±10% of its rate: a conversion is
// waited for this long, in µs, after it started.
constexpr int32_t conversionWaitUs(const ConverterFacts &facts, int rateCode)
{
    return int32_t((int64_t(1100000) + facts.samplesPerSecond[rateCode] - 1) / facts.samplesPerSecond[rateCode]) +
           100;
}
