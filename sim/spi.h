// spi.h - the SPI buses of the simulated chip and the devices on them.
//
// A device on a bus sees every frame the master clocks while it is selected (it reads its own
// chip-select pin) and answers with the frame it shifts out at the same time.
#pragma once
#include <cstdint>

namespace sim {

struct SpiDevice {
    virtual ~SpiDevice() = default;
    virtual bool Selected() = 0;                 // its chip select is active now
    virtual uint32_t Exchange(uint32_t out) = 0; // one frame in, one frame back
};

void SpiAttach(int bus, SpiDevice *dev);
struct SpiBusState {
    bool open = false;
    uint32_t hz = 0;
    int mode = 0, bits = 8;
};
const SpiBusState &SpiBus(int bus);
void SpiOpen(int bus, uint32_t hz, int mode, int bits);
void SpiClose(int bus);
uint32_t SpiExchange(int bus, uint32_t out); // frames to every selected device; 0xFF.. if none
// The bus's pins (MOSI, MISO, SCK). With no device selected the master clocks each frame out
// bit by bit on them and samples MISO, so a `wire` from MOSI to MISO loops the data back.
void SpiSetPins(int bus, int mosi, int miso, int sck);
void SpiReset();

} // namespace sim
