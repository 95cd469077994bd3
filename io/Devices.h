// Devices.h - statements for devices on the pins: pulses, infrared, the temperature and distance
// sensors, I2C and the clock chip, SPI, 1-Wire, the character LCD and the keypad.
#pragma once
#include <cstdint>

// The I2C bus of the I2C statement and RTC: PB9 (SDA) and PB8 (SCL), D14/D15 of the expansion
// header, bit-banged as open-drain lines.
constexpr int I2C_SDA_PIN = 140;
constexpr int I2C_SCL_PIN = 139;
// SPI3 on PB5 (MOSI), PB4 (MISO), PB3 (SCK).
constexpr int SPI3_OUT_PIN = 135, SPI3_IN_PIN = 134, SPI3_CLK_PIN = 133;
// The infrared receiver's pin.
constexpr int IR_PIN = 4;

// A pin number from an argument: 1 to 144 and a row of the package, else "Invalid pin".
int DevicePin(unsigned char *p);
// A global scalar variable that a driver fills later (IR, KEYPAD). It is kept by name and found
// again in the foreground at each store: ERASE may have moved or removed it meanwhile.
struct DeviceVar {
    char name[33] = {};
    uint8_t type = 0;
    bool Bind(unsigned char *p, bool float_only, const char *notfloat);
    void Store(double f, int64_t i) const; // as a float or an integer by the variable's type
};

// Closed by every program reset (the drivers hold variables or pins of the program).
void IrClose();
void KeypadClose();
void Ds18b20Forget();
void ClearDevices();

// The 1-Wire check codes.
uint8_t OwCrc8(const uint8_t *p, int n);
uint16_t OwCrc16(const uint8_t *p, int n);
