// tft.cpp - ILI9341 (240 x 320), ILI9163 (128 x 128) and ST7735 (128 x 160) panel controllers on
// SPI bus 2. Wires: the bus (MOSI, MISO on the ILI9341 only, clock), `cs` (absent: tied low),
// `dc` (low: the byte is a command, high: a parameter or pixel data) and `reset` (low holds the
// controller in reset). Decoded as the controllers do: column and page windows (0x2A/0x2B),
// memory write and read (0x2C/0x2E), memory access control (0x36: row/column exchange and
// mirrors, colour order), pixel format (0x3A: 16 or 18 bits), sleep (0x10/0x11), display
// off/on (0x28/0x29), inversion (0x20/0x21) and software reset (0x01). Frame memory holds 6
// bits a channel. The glass shows white until the controller is awake with its display on.
#include "sim/tft.h"

#include "sim/board_config.h"
#include "sim/gpio.h"

#include <memory>

namespace sim {
namespace {
// never destroyed: the window's thread may still look at a panel while the process exits
std::vector<std::unique_ptr<TftPanel>> &g_panels = *new std::vector<std::unique_ptr<TftPanel>>;

constexpr uint8_t MY = 0x80, MX = 0x40, MV = 0x20, BGR = 0x08;
} // namespace

TftPanel::TftPanel(Kind kind, int dc, int reset, int cs, int mount, bool bgr)
    : kind_(kind), dc_(dc), reset_(reset), cs_(cs), mount_(mount), glass_bgr_(bgr) {
    cols_ = kind == ILI9341 ? 240 : 128;
    rows_ = kind == ILI9341 ? 320 : kind == ILI9163 ? 128 : 160;
    // memory at power-up holds noise
    mem_.resize((size_t)cols_ * rows_);
    uint32_t s = 12345;
    for (auto &m : mem_) {
        s = s * 1103515245u + 12345u;
        m = (s >> 8) & 0xFCFCFC;
    }
    if (reset_) {
        in_reset_ = PinLevel(reset_) == 0;
        PinWatch(reset_, [this](int, int level) {
            std::lock_guard<std::mutex> g(mu_);
            if (level == 0) {
                in_reset_ = true;
                SoftwareReset();
            } else {
                in_reset_ = false;
            }
        });
    }
    SoftwareReset();
}

const char *TftPanel::Name() const {
    return kind_ == ILI9341 ? "ili9341" : kind_ == ILI9163 ? "ili9163" : "st7735";
}

void TftPanel::SoftwareReset() {
    sleeping_ = true;
    display_on_ = false;
    inverted_ = false;
    madctl_ = 0;
    colmod_ = 0x66;
    cmd_ = 0;
    nparam_ = 0;
    sc_ = sp_ = 0;
    ec_ = cols_ - 1;
    ep_ = rows_ - 1;
}

bool TftPanel::Selected() { return cs_ == 0 || PinLevel(cs_) == 0; }

uint32_t TftPanel::Exchange(uint32_t out) {
    std::lock_guard<std::mutex> g(mu_);
    if (in_reset_) return 0xFF;
    if (PinLevel(dc_) == 0) {
        Command((uint8_t)out);
        return 0xFF;
    }
    if (cmd_ == 0x2E) {
        uint8_t v = ReadData();
        return kind_ == ILI9341 ? v : 0xFF; // the others' modules leave MISO unconnected
    }
    Data((uint8_t)out);
    return 0xFF;
}

void TftPanel::Command(uint8_t c) {
    cmd_ = c;
    nparam_ = 0;
    npix_ = 0;
    switch (c) {
    case 0x01: SoftwareReset(); break;
    case 0x10: sleeping_ = true; break;
    case 0x11: sleeping_ = false; break;
    case 0x20: inverted_ = false; break;
    case 0x21: inverted_ = true; break;
    case 0x28: display_on_ = false; break;
    case 0x29: display_on_ = true; break;
    case 0x2C:
        col_ = sc_;
        page_ = sp_;
        break;
    case 0x2E:
        col_ = sc_;
        page_ = sp_;
        read_dummy_ = true;
        read_byte_ = 0;
        break;
    default: break;
    }
}

void TftPanel::Data(uint8_t d) {
    switch (cmd_) {
    case 0x2A:
    case 0x2B:
        if (nparam_ < 4) param_[nparam_++] = d;
        if (nparam_ == 4) {
            int a = param_[0] << 8 | param_[1], b = param_[2] << 8 | param_[3];
            if (cmd_ == 0x2A) sc_ = a, ec_ = b;
            else sp_ = a, ep_ = b;
        }
        break;
    case 0x36: madctl_ = d; break;
    case 0x3A: colmod_ = d; break;
    case 0x2C:
    case 0x3C: {
        pix_[npix_++] = d;
        bool wide = (colmod_ & 7) == 6;
        if (!wide && npix_ == 2) {
            int v = pix_[0] << 8 | pix_[1];
            int r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
            int r6 = r5 << 1 | r5 >> 4, b6 = b5 << 1 | b5 >> 4;
            Store((uint32_t)(r6 << 18 | g6 << 10 | b6 << 2));
            npix_ = 0;
        } else if (wide && npix_ == 3) {
            Store((uint32_t)((pix_[0] & 0xFC) << 16 | (pix_[1] & 0xFC) << 8 | (pix_[2] & 0xFC)));
            npix_ = 0;
        }
        break;
    }
    default: break; // parameters of the settings this model leaves alone (gamma, power, ...)
    }
}

uint8_t TftPanel::ReadData() {
    if (read_dummy_) {
        read_dummy_ = false;
        return 0;
    }
    if (read_byte_ == 0) {
        int c, r;
        read_pixel_ = Map(col_, page_, &c, &r) ? mem_[(size_t)r * cols_ + c] : 0;
        Advance();
    }
    uint8_t v = (uint8_t)(read_pixel_ >> (16 - 8 * read_byte_));
    read_byte_ = (read_byte_ + 1) % 3;
    return v;
}

bool TftPanel::Map(int x, int y, int *c, int *r) const {
    if (madctl_ & MV) std::swap(x, y);
    if (madctl_ & MX) x = cols_ - 1 - x;
    if (madctl_ & MY) y = rows_ - 1 - y;
    if (x < 0 || y < 0 || x >= cols_ || y >= rows_) return false;
    *c = x;
    *r = y;
    return true;
}

void TftPanel::Store(uint32_t rgb666) {
    int c, r;
    if (Map(col_, page_, &c, &r)) mem_[(size_t)r * cols_ + c] = rgb666;
    Advance();
}

void TftPanel::Advance() {
    if (++col_ > ec_) {
        col_ = sc_;
        if (++page_ > ep_) page_ = sp_;
    }
}

uint32_t TftPanel::MemoryAt(int c, int r) {
    std::lock_guard<std::mutex> g(mu_);
    if (c < 0 || r < 0 || c >= cols_ || r >= rows_) return 0;
    return mem_[(size_t)r * cols_ + c];
}

// How each module's glass is wired to its controller's memory, from where the controller's
// upright portrait setting puts the picture.
void TftPanel::GlassOf(int c, int r, int *gx, int *gy) const {
    *gx = kind_ == ILI9163 ? c : cols_ - 1 - c;
    *gy = kind_ == ST7735 ? rows_ - 1 - r : r;
}

TftPicture TftPanel::Picture() {
    std::lock_guard<std::mutex> g(mu_);
    auto view = [&](int gx, int gy, int rot, int *vx, int *vy) {
        switch (rot) {
        case 90: *vx = rows_ - 1 - gy, *vy = gx; break;
        case 180: *vx = cols_ - 1 - gx, *vy = rows_ - 1 - gy; break;
        case 270: *vx = gy, *vy = cols_ - 1 - gx; break;
        default: *vx = gx, *vy = gy; break;
        }
    };
    int rot = mount_;
    if (rot < 0) {
        // auto: the turn of the glass that shows the logical picture upright
        rot = 0;
        for (int cand : {0, 90, 180, 270}) {
            bool ok = true;
            for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}}) {
                int c, r, gx, gy, vx, vy;
                if (!Map(x, y, &c, &r)) {
                    ok = false;
                    break;
                }
                GlassOf(c, r, &gx, &gy);
                view(gx, gy, cand, &vx, &vy);
                ok = ok && vx == x && vy == y;
            }
            if (ok) {
                rot = cand;
                break;
            }
        }
    }
    TftPicture p;
    bool turned = rot == 90 || rot == 270;
    p.w = turned ? rows_ : cols_;
    p.h = turned ? cols_ : rows_;
    p.rgb.assign((size_t)p.w * p.h * 3, 0xFF);
    if (in_reset_ || sleeping_ || !display_on_) return p;
    bool swap = ((madctl_ & BGR) != 0) != glass_bgr_;
    for (int r = 0; r < rows_; r++)
        for (int c = 0; c < cols_; c++) {
            int gx, gy, vx, vy;
            GlassOf(c, r, &gx, &gy);
            view(gx, gy, rot, &vx, &vy);
            uint32_t m = mem_[(size_t)r * cols_ + c];
            if (inverted_) m ^= 0xFCFCFC;
            uint8_t ch[3] = {(uint8_t)(m >> 16), (uint8_t)(m >> 8), (uint8_t)m};
            if (swap) std::swap(ch[0], ch[2]);
            uint8_t *d = &p.rgb[((size_t)vy * p.w + vx) * 3];
            for (int k = 0; k < 3; k++) d[k] = (uint8_t)(ch[k] | ch[k] >> 6);
        }
    return p;
}

void TftCreate() {
    if (!g_panels.empty()) return;
    for (auto [part, kind] : {std::pair{"ili9341", TftPanel::ILI9341},
                              {"ili9163", TftPanel::ILI9163},
                              {"st7735", TftPanel::ST7735}}) {
        for (const Json *d : BoardDevices(part)) {
            int dc = DeviceInt(*d, "dc");
            int reset = DeviceInt(*d, "reset", 0), cs = DeviceInt(*d, "cs", 0);
            for (int pin : {dc, reset, cs})
                if (pin && !PinExists(pin)) DeviceFail(*d, "no pin " + std::to_string(pin));
            int mount = -1;
            if (d->contains("mount") && !((*d)["mount"].is_string() && (*d)["mount"] == "auto")) {
                mount = DeviceInt(*d, "mount");
                if (mount != 0 && mount != 90 && mount != 180 && mount != 270)
                    DeviceFail(*d, "mount is auto, 0, 90, 180 or 270");
            }
            bool bgr = kind != TftPanel::ST7735; // the usual modules' colour filters
            if (d->contains("bgr")) {
                if (!(*d)["bgr"].is_boolean()) DeviceFail(*d, "bgr is true or false");
                bgr = (*d)["bgr"].get<bool>();
            }
            g_panels.push_back(std::make_unique<TftPanel>(kind, dc, reset, cs, mount, bgr));
            SpiAttach(kTftBus, g_panels.back().get());
        }
    }
}

TftPanel *TftFirst() { return g_panels.empty() ? nullptr : g_panels.front().get(); }

} // namespace sim
