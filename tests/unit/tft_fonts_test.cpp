// Fonts carried in the program's CFunction area, drawn through the real panel driver onto a
// simulated ILI9341: glyphs whose size is no multiple of 8 bits, entries that do not describe a
// font, and the built-ins coming back when the program goes.
#include "graphics/Graphics.h"
#include "io/Pins.h"
#include "sim/tft.h"
#include "storage/Flash.h"
#include "test_board.h"

#include <vector>

namespace {

sim::TftPanel &Panel() {
    static sim::TftPanel *p = [] {
        auto *panel = new sim::TftPanel(sim::TftPanel::ILI9341, 10, 11, 12, -1, true);
        sim::SpiAttach(sim::kTftBus, panel);
        return panel;
    }();
    return *p;
}

// Program memory holding no program, then a CFunction area with these entries.
void StoreArea(const std::vector<std::vector<uint8_t>> &entries) {
    FlashWriteInit(1);
    for (uint8_t b : {0, 0, 0, 0xFF}) FlashWriteByte(b);
    for (auto &e : entries)
        for (uint8_t b : e) FlashWriteByte(b);
    for (int i = 0; i < 4; i++) FlashWriteByte(0xFF);
    FlashWriteClose();
}

// An entry's data is whole words: the next entry follows after the size rounded down to 4.
std::vector<uint8_t> Entry(uint32_t id, std::vector<uint8_t> data, int claim = -1) {
    while (data.size() % 4) data.push_back(0);
    uint32_t size = claim >= 0 ? (uint32_t)claim : (uint32_t)data.size();
    std::vector<uint8_t> e;
    for (uint32_t v : {id, size})
        for (int i = 0; i < 4; i++) e.push_back((uint8_t)(v >> (8 * i)));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// 5 x 7 glyphs for "A" and "B": 35 bits, 5 bytes each. Pixel i is bit (34 - i) mod 8 of byte
// i / 8: "A" has only its first pixel (byte 0, bit 2), "B" only its last (byte 4, bit 0).
const std::vector<uint8_t> Font5x7 = {5, 7, 'A', 2, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        FreshInterpreter();
        InitHeap();
        ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
        Panel();
        Option.DisplayType = 7;
        Option.DisplayOrientation = 1;
        Option.LcdDC = 10;
        Option.LcdReset = 11;
        Option.LcdCS = 12;
        Option.DefaultFont = 1;
        initExtIO(); // a fresh pin table: the panel reserves its pins again
        InitDisplaySPI(0);
    }
    void TearDown() override {
        StoreArea({});
        PrepareProgram(0);
    }
    uint32_t At(int x, int y) {
        sim::TftPicture p = Panel().Picture();
        const uint8_t *d = &p.rgb[((size_t)y * p.w + x) * 3];
        return (uint32_t)(d[0] << 16 | d[1] << 8 | d[2]);
    }
};

TEST_F(Fonts, GlyphsNotAWholeNumberOfBytesEachStartOnTheirOwnByte) {
    StoreArea({Entry(6, Font5x7)});
    PrepareProgram(0);
    ASSERT_NE(FontTable[6], nullptr);
    GUIPrintString(0, 0, 6 << 4 | 1, 0, 0, 0, 0xFF0000, 0x0000FF, "AB");
    EXPECT_EQ(At(0, 0), 0xFF0000u);
    EXPECT_EQ(At(1, 0), 0x0000FFu);
    EXPECT_EQ(At(4, 6), 0x0000FFu);
    EXPECT_EQ(At(5, 0), 0x0000FFu) << "B's first pixel";
    EXPECT_EQ(At(9, 6), 0xFF0000u) << "B's last pixel";
    EXPECT_EQ(At(10, 0), 0x000000u);
    EXPECT_EQ(CurrentX, 10);
}

TEST_F(Fonts, EntriesThatAreNoFontAreLeftOut) {
    std::vector<uint8_t> no_glyphs = Font5x7;
    no_glyphs.resize(12); // claims two glyphs, holds one and a half
    StoreArea({Entry(7, no_glyphs), Entry(8, {0, 7, 'A', 1, 0}), Entry(9, {5, 7, 250, 10, 0}),
               Entry(10, Font5x7, 0x7FFFFFF0), Entry(11, Font5x7)});
    PrepareProgram(0);
    EXPECT_EQ(FontTable[7], nullptr) << "glyphs beyond the entry";
    EXPECT_EQ(FontTable[8], nullptr) << "zero width";
    EXPECT_EQ(FontTable[9], nullptr) << "characters past 255";
    EXPECT_EQ(FontTable[10], nullptr) << "a size past the end of program memory";
    EXPECT_EQ(FontTable[11], nullptr) << "and the walk ends there";
    EXPECT_EQ(ErrorOf([] { SetFont(7 << 4 | 1); }), "Invalid font number #%");
}

TEST_F(Fonts, BuiltInsComeBackAndTheCurrentFontFallsBackWhenTheProgramGoes) {
    StoreArea({Entry(0, Font5x7), Entry(6, Font5x7)});
    EXPECT_EQ(ErrorOf([] { PrepareProgram(0); }), "(no error)");
    EXPECT_EQ(FontTable[0][0], 5) << "the program's font replaces font 1";
    SetFont(6 << 4 | 2);
    EXPECT_EQ(gui_font_width, 10);
    StoreArea({}); // NEW: program memory erased
    PrepareProgram(0);
    EXPECT_EQ(FontTable[0], BuiltinFonts[0]);
    EXPECT_EQ(FontTable[6], nullptr);
    EXPECT_EQ(gui_font, 1);
    EXPECT_EQ(gui_font_width, 8);
    EXPECT_EQ(gui_font_height, 13);
}

TEST_F(Fonts, BuiltInFontsHaveTheirSizesAndEveryGlyph) {
    const int sizes[FONT_BUILTIN][4] = {{8, 13, 32, 95}, {12, 20, 32, 95}, {16, 24, 32, 95},
                                        {16, 24, 32, 95}, {24, 32, 32, 95}, {32, 50, 48, 11}};
    for (int i = 0; i < FONT_BUILTIN; i++) {
        const unsigned char *f = BuiltinFonts[i];
        for (int k = 0; k < 4; k++) EXPECT_EQ(f[k], sizes[i][k]) << "font " << i + 1;
        // every printable glyph but the space has ink
        for (int c = 1; c < f[3]; c++) {
            const unsigned char *g = f + 4 + c * GlyphBytes(f[0], f[1]);
            bool ink = false;
            for (int b = 0; b < GlyphBytes(f[0], f[1]); b++) ink |= g[b] != 0;
            EXPECT_TRUE(ink || (i == 5 && c == 0)) << "font " << i + 1 << " char " << f[2] + c;
        }
    }
}

} // namespace
