// hd44780.cpp - an HD44780 character LCD module driven over four data lines.
//
// Wires: `d4` `d5` `d6` `d7` (data, inputs), `rs` (register select: 0 instruction, 1 data),
// `en` (enable: the module latches on its falling edge); R/W is tied low (write only). It
// powers up in 8-bit mode, where each latch is a whole instruction with D0-D3 read as 0;
// function set with DL = 0 switches to 4-bit mode, where two latches make a byte, high nibble
// first. The whole instruction set is kept: clear, home, entry mode, display on/off, cursor or
// display shift, function set, CGRAM and DDRAM addresses, data writes. An instruction keeps the
// module busy for 37 µs (clear and home 1.52 ms); a write while it is busy is lost. Fields:
// `cols`, `rows` (default 16 × 2). SIGUSR1 writes what the displays show now to stderr (for a
// board running in real time on a terminal).
#include "sim/part.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace sim {
std::string LcdText();
namespace {

// The text shown, kept ready for the signal handler, which may only write(2) it: two buffers,
// the handler reads the one not being filled.
char g_shown[2][1024];
std::atomic<int> g_shown_cur{0};
std::atomic<int> g_shown_len[2];

void Reshow() {
    std::string t = "\n" + LcdText();
    int next = 1 - g_shown_cur.load();
    size_t n = std::min(t.size(), sizeof g_shown[0]);
    std::memcpy(g_shown[next], t.data(), n);
    g_shown_len[next] = (int)n;
    g_shown_cur = next;
}

void OnShowSignal(int) {
    int cur = g_shown_cur.load();
    ssize_t r = write(2, g_shown[cur], (size_t)g_shown_len[cur].load());
    (void)r;
}

class Hd44780 {
  public:
    Hd44780(const int d[4], int rs, int en, int cols, int rows) : rs_(rs), en_(en), cols_(cols), rows_(rows) {
        for (int i = 0; i < 4; i++) d_[i] = d[i];
        for (auto &c : ddram_) c = ' ';
        PinWatch(en, [this](int, int level) {
            if (level == 0 && last_en_ == 1) Latch();
            last_en_ = level;
        });
    }

    std::string Text() const {
        std::string out;
        for (int r = 0; r < rows_; r++) {
            for (int c = 0; c < cols_; c++) {
                int base = (r % 2 ? 0x40 : 0x00) + (r >= 2 ? cols_ : 0);
                int col = (base & 0x3F) + c;
                int addr = two_line_ ? (base & 0x40) + ((col + shift_) % 40 + 40) % 40
                                     : ((r * cols_ + c + shift_) % 80 + 80) % 80;
                uint8_t ch = display_on_ ? ddram_[Index(addr)] : ' ';
                if (ch == 0xDF) out += "\u00B0";
                else if (ch >= 0x20 && ch < 0x7F) out += (char)ch;
                else out += '?';
            }
            out += '\n';
        }
        return out;
    }

  private:
    int Index(int addr) const {
        if (two_line_) return (addr & 0x40 ? 40 : 0) + (addr & 0x3F) % 40;
        return addr % 80;
    }
    void Latch() {
        int nib = 0;
        for (int i = 0; i < 4; i++) nib |= (PinLevel(d_[i]) > 0 ? 1 : 0) << i;
        bool rs = PinLevel(rs_) > 0;
        if (eight_bit_) {
            Execute(rs, (uint8_t)(nib << 4));
            return;
        }
        if (!have_high_) {
            high_ = nib;
            have_high_ = true;
            return;
        }
        have_high_ = false;
        Execute(rs, (uint8_t)(high_ << 4 | nib));
    }
    void Execute(bool rs, uint8_t b) {
        if (Now() < busy_until_) {
            PartWarnOnce("hd44780", en_, "written while busy: the write is lost");
            return;
        }
        Time busy = 37 * kMicrosecond;
        if (rs) {
            if (cgram_mode_) {
                cgram_[ac_ & 0x3F] = b;
                ac_ = (ac_ + (inc_ ? 1 : -1)) & 0x3F;
            } else {
                ddram_[Index(ac_)] = b;
                Advance();
                if (shift_on_write_) shift_ += inc_ ? 1 : -1;
            }
        } else if (b & 0x80) {
            cgram_mode_ = false;
            ac_ = b & 0x7F;
        } else if (b & 0x40) {
            cgram_mode_ = true;
            ac_ = b & 0x3F;
        } else if (b & 0x20) {
            eight_bit_ = b & 0x10;
            two_line_ = b & 0x08;
        } else if (b & 0x10) {
            bool display = b & 0x08, right = b & 0x04;
            if (display) shift_ += right ? -1 : 1;
            else if (right) Advance();
            else Retreat();
        } else if (b & 0x08) {
            display_on_ = b & 0x04;
        } else if (b & 0x04) {
            inc_ = b & 0x02;
            shift_on_write_ = b & 0x01;
        } else if (b & 0x02) {
            ac_ = 0;
            shift_ = 0;
            cgram_mode_ = false;
            busy = 1520 * kMicrosecond;
        } else if (b & 0x01) {
            for (auto &c : ddram_) c = ' ';
            ac_ = 0;
            shift_ = 0;
            inc_ = true;
            cgram_mode_ = false;
            busy = 1520 * kMicrosecond;
        }
        busy_until_ = Now() + busy;
        Reshow();
    }
    // The address counter moves within a line of 40 (two-line mode) or all 80 positions.
    void Advance() { Move(1); }
    void Retreat() { Move(-1); }
    void Move(int by) {
        if (two_line_) {
            int line = ac_ & 0x40, col = (ac_ & 0x3F) + by;
            if (col >= 40) {
                col = 0;
                line ^= 0x40;
            } else if (col < 0) {
                col = 39;
                line ^= 0x40;
            }
            ac_ = line | col;
        } else {
            ac_ = (ac_ + by + 80) % 80;
        }
    }

    int d_[4], rs_, en_, cols_, rows_;
    int last_en_ = 0;
    bool eight_bit_ = true, two_line_ = false, have_high_ = false, display_on_ = false;
    bool inc_ = true, shift_on_write_ = false, cgram_mode_ = false;
    int high_ = 0, ac_ = 0, shift_ = 0;
    uint8_t ddram_[80];
    uint8_t cgram_[64] = {};
    Time busy_until_ = 0;
};

std::vector<std::unique_ptr<Hd44780>> g_parts;
} // namespace

void StartHd44780(const Json &dev) {
    int d[4] = {DeviceInt(dev, "d4"), DeviceInt(dev, "d5"), DeviceInt(dev, "d6"), DeviceInt(dev, "d7")};
    int cols = DeviceInt(dev, "cols", 16), rows = DeviceInt(dev, "rows", 2);
    if (cols < 1 || cols > 40 || rows < 1 || rows > 4 || cols * rows > 80)
        DeviceFail(dev, "cols x rows must fit the module's 80 characters (rows 1 to 4)");
    g_parts.push_back(std::make_unique<Hd44780>(d, DeviceInt(dev, "rs"), DeviceInt(dev, "en"), cols, rows));
    Reshow();
    std::signal(SIGUSR1, OnShowSignal);
}

std::string LcdText() {
    std::string out;
    for (auto &p : g_parts) out += p->Text();
    return out;
}

} // namespace sim
