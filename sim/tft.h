// tft.h - SPI TFT panel controllers (ILI9341, ILI9163, ST7735) and what their glass shows.
#pragma once
#include "sim/spi.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

constexpr int kTftBus = 2; // the board's display and touch SPI channel

struct TftPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb; // 8-bit red, green, blue, rows top to bottom
};

class TftPanel : public SpiDevice {
public:
    enum Kind { ILI9341, ILI9163, ST7735 };
    // mount: -1 auto (upright for the orientation the controller is set to), else 0/90/180/270
    // degrees clockwise; bgr: the glass's colour filters run blue, green, red.
    TftPanel(Kind kind, int dc, int reset, int cs, int mount, bool bgr);
    bool Selected() override;
    uint32_t Exchange(uint32_t out) override;
    TftPicture Picture();          // what the glass shows now
    uint32_t MemoryAt(int c, int r); // frame memory, 6 bits a channel as 0xRRGGBB (tests)
    const char *Name() const;

private:
    void Command(uint8_t c);
    void Data(uint8_t d);
    uint8_t ReadData();
    void SoftwareReset();
    void Store(uint32_t rgb666);
    void Advance();
    bool Map(int x, int y, int *c, int *r) const; // logical address to frame memory
    void GlassOf(int c, int r, int *gx, int *gy) const;

    Kind kind_;
    int dc_, reset_, cs_, mount_;
    bool glass_bgr_;
    int cols_, rows_;
    std::vector<uint32_t> mem_;
    std::mutex mu_;
    bool in_reset_ = false, sleeping_ = true, display_on_ = false, inverted_ = false;
    uint8_t madctl_ = 0, colmod_ = 0x66;
    uint8_t cmd_ = 0;
    int nparam_ = 0;
    uint8_t param_[4] = {};
    int sc_ = 0, ec_ = 0, sp_ = 0, ep_ = 0;
    int col_ = 0, page_ = 0;
    uint8_t pix_[3] = {};
    int npix_ = 0;
    bool read_dummy_ = false;
    uint32_t read_pixel_ = 0;
    int read_byte_ = 0;
};

// The panels of board.json, created at power-up; null when there are none.
void TftCreate();
TftPanel *TftFirst();
// Outputs: the picture written as an 8-bit RGB PNG at exit, and a window in real-time mode.
void TftPngAtExit(const std::string &path);
bool TftWritePng(const std::string &path, std::string *err);
void TftOpenWindow();
// The mouse over the window, in picture pixels: for the touch screen. False while no button is down.
bool TftMouse(int *x, int *y);

} // namespace sim
