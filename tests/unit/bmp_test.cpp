// The BMP codec against files ImageMagick writes (every depth it has, bottom-up and top-down),
// hostile headers, and SAVE IMAGE's files read back by ImageMagick. The screen here is a plain
// memory picture behind the panel hooks, so the decoder's colours are compared exactly.
#include "graphics/Graphics.h"
#include "test_board.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A row of 64 pixels takes 192 bytes, already a multiple of 4, so a saved screen has no filling
// bytes and its size is exactly 54 + 64 * 48 * 3.
constexpr int W = 64, H = 48;
unsigned char screen[H][W][3]; // blue, green, red

// Takes the corners in either order and clips them to the picture. The colour's low byte is blue:
// the background 0x123456 is stored as 0x56, 0x34, 0x12, which is why the tests look for 0x56 in
// byte 0.
void MemRect(int x1, int y1, int x2, int y2, int c) {
    for (int y = std::max(std::min(y1, y2), 0); y <= std::min(std::max(y1, y2), H - 1); y++)
        for (int x = std::max(std::min(x1, x2), 0); x <= std::min(std::max(x1, x2), W - 1); x++)
            screen[y][x][0] = (unsigned char)c, screen[y][x][1] = (unsigned char)(c >> 8),
            screen[y][x][2] = (unsigned char)(c >> 16);
}
// The source pointer moves on for clipped pixels too, so the visible ones still get their own
// bytes. The corners must come in ascending order, unlike in MemRect.
void MemDraw(int x1, int y1, int x2, int y2, const unsigned char *p) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++, p += 3)
            if (x >= 0 && y >= 0 && x < W && y < H) memcpy(screen[y][x], p, 3);
}
// No clipping here: the rectangle has to lie inside the picture.
void MemRead(int x1, int y1, int x2, int y2, unsigned char *p) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++, p += 3) memcpy(p, screen[y][x], 3);
}

// A file held in memory. Reads move `at`; writes append at the end and leave it alone.
struct Mem {
    std::vector<unsigned char> d;
    size_t at = 0;
};
// Near the end it hands over what is left, and then 0 bytes, which is how the decoder meets a file
// cut short. `at` stays within the size, so the subtraction cannot wrap.
int MemReadFn(void *ctx, unsigned char *buf, int n) {
    Mem &m = *(Mem *)ctx;
    int k = (int)std::min<size_t>((size_t)n, m.d.size() - m.at);
    memcpy(buf, m.d.data() + m.at, (size_t)k);
    m.at += (size_t)k;
    return k;
}
bool MemWriteFn(void *ctx, const unsigned char *p, int n) {
    ((Mem *)ctx)->d.insert(((Mem *)ctx)->d.end(), p, p + n);
    return true;
}

// A file that cannot be opened gives an empty vector, which PpmPixels then turns into an empty
// picture.
std::vector<unsigned char> Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
void Spit(const std::string &path, const std::vector<unsigned char> &d) {
    std::ofstream(path, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
}

// A binary PPM's pixels as red, green, blue.
std::vector<unsigned char> PpmPixels(const std::vector<unsigned char> &d, int *w, int *h) {
    // The copy gives sscanf a terminated string; 64 bytes are ample for the short header expected
    // here.
    std::string head(d.begin(), d.begin() + std::min<size_t>(d.size(), 64));
    int maxv = 0, n = 0;
    // The blanks in the format match line ends as well. %n stores how many characters were read
    // and does not count in the result, hence 3 and not 4.
    if (sscanf(head.c_str(), "P6 %d %d %d%n", w, h, &maxv, &n) != 3 || maxv != 255) return {};
    // Exactly one whitespace byte separates the header from the pixels: after "P6 37 23 255" n is
    // 12 and the pixels start at 13.
    return {d.begin() + n + 1, d.end()};
}

class Bmp : public ::testing::Test {
protected:
    std::string dir;
    // Puts the memory picture behind the panel hooks and fills it with a background that shows up
    // any pixel drawn where none belongs.
    void SetUp() override {
        FreshInterpreter();
        InitHeap();
        char t[] = "/tmp/ostrel-bmp-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        HRes = W, VRes = H;
        DrawRectangle = MemRect;
        DrawBuffer = MemDraw;
        ReadBuffer = MemRead;
        MemRect(0, 0, W - 1, H - 1, 0x123456);
    }
    // The hooks are globals, so they go back to the "no display" ones before another test runs in
    // this process.
    void TearDown() override {
        HRes = VRes = 0;
        DrawRectangle = DisplayNotSetRect;
        DrawBuffer = DisplayNotSetBuffer;
        ReadBuffer = DisplayNotSetRead;
        std::system(("rm -rf " + dir).c_str());
    }
    // The file is passed by value because the tests decode the same bytes again or change them
    // afterwards; `m` outlives the reader that points to it.
    bool Decode(std::vector<unsigned char> file, int x = 0, int y = 0) {
        Mem m{std::move(file)};
        BmpReader r{MemReadFn, &m};
        return BMP_bDecode(x, y, r);
    }
    bool Convert(const std::string &args) {
        return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0;
    }
    // The source picture: 37 x 23 (odd, so rows need filling), with the colours given.
    void Source(const char *path, int colours) {
        std::string s = "P6 37 23 255\n";
        for (int y = 0; y < 23; y++)
            for (int x = 0; x < 37; x++) {
                // Stripes three pixels wide, shifted by five colours every second row. The sum
                // runs from 0 to 67 without a gap, so all 40 or 12 colours occur.
                int k = (x / 3 + y / 2 * 5) % colours;
                // The factors are odd, so two different k below 256 differ in every channel, and a
                // wrong palette entry cannot go unnoticed.
                s += (char)(k * 53 % 256), s += (char)(k * 97 % 256), s += (char)(k * 31 % 256);
            }
        std::ofstream(path, std::ios::binary) << s;
    }
    // The decoded screen against ImageMagick's own reading of the same file.
    void ExpectSame(const std::string &bmp, int ox = 0, int oy = 0) {
        // The depth of 8 makes the maximum value 255, the only one PpmPixels accepts.
        ASSERT_TRUE(Convert(bmp + " -depth 8 " + dir + "/ref.ppm"));
        int w, h;
        auto ref = PpmPixels(Slurp(dir + "/ref.ppm"), &w, &h);
        ASSERT_EQ(ref.size(), (size_t)w * h * 3);
        // Five differences are enough to report; a wrong decoder would otherwise print hundreds.
        int bad = 0;
        for (int y = 0; y < h && bad < 5; y++)
            for (int x = 0; x < w && bad < 5; x++) {
                // Only the right and bottom edges are checked, so the offsets must not be
                // negative.
                if (x + ox >= W || y + oy >= H) continue;
                const unsigned char *s = screen[y + oy][x + ox], *r = &ref[((size_t)y * w + x) * 3];
                // The screen holds blue first and the reference red first, so the indexes run
                // opposite ways.
                if (s[2] != r[0] || s[1] != r[1] || s[0] != r[2]) {
                    ADD_FAILURE() << bmp << " differs at " << x << "," << y;
                    bad++;
                }
            }
    }
};

TEST_F(Bmp, FilesOfEveryDepthDrawAsImageMagickReadsThem) {
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    std::string src = dir + "/src.ppm", few = dir + "/few.ppm";
    Source(src.c_str(), 40);
    Source(few.c_str(), 12);
    // An '@' in front of the arguments picks the picture with 12 colours, which fits the 16
    // palette entries of a 4-bit file; it is cut off before the command is built.
    struct Case {
        const char *name, *args;
        int bpp;
    } cases[] = {
        {"24.bmp", " -type TrueColor BMP3:", 24},
        {"24v5.bmp", " -type TrueColor BMP:", 24}, // the default header: 124 bytes
        {"565.bmp", " -define bmp:subtype=RGB565 BMP:", 16},
        {"8.bmp", " -type Palette -compress None BMP3:", 8},
        {"4.bmp", "@ -type Palette -compress None BMP3:", 4},
        {"1.bmp", " -monochrome BMP3:", 1},
    };
    for (const Case &c : cases) {
        bool small = c.args[0] == '@';
        std::string out = dir + "/" + c.name;
        ASSERT_TRUE(Convert((small ? few : src) + (c.args + (small ? 1 : 0)) + out)) << c.name;
        auto file = Slurp(out);
        ASSERT_GT(file.size(), 54u);
        // Without this check a file written at another depth would pass while the intended depth
        // went untested.
        EXPECT_EQ(file[28], c.bpp) << c.name << ": ImageMagick wrote another depth";
        MemRect(0, 0, W - 1, H - 1, 0x123456);
        EXPECT_TRUE(Decode(file, 5, 7)) << c.name;
        ExpectSame(out, 5, 7);
        // Drawn at (5,7), the picture covers columns 5 to 41 and rows from 7 on, so (5,6) and
        // (42,7) are its nearest outside neighbours.
        EXPECT_EQ(screen[6][5][0], 0x56) << "nothing above the picture";
        EXPECT_EQ(screen[7][42][0], 0x56) << "nothing right of the picture";

        // the same file top-down: height negated, rows in the other order
        uint32_t off = file[10] | file[11] << 8 | file[12] << 16 | (uint32_t)file[13] << 24;
        // The row length is measured, filling included: 37 pixels of 24 bits are 111 bytes, stored
        // as 112.
        int h = 23, stride = (int)((file.size() - off) / h);
        std::vector<unsigned char> td(file.begin(), file.begin() + off);
        for (int r = h - 1; r >= 0; r--)
            td.insert(td.end(), file.begin() + off + (size_t)r * stride, file.begin() + off + (size_t)(r + 1) * stride);
        int32_t nh = -h;
        // The height is the 32-bit field at offset 22; a negative one means that the top row comes
        // first.
        memcpy(&td[22], &nh, 4);
        MemRect(0, 0, W - 1, H - 1, 0x123456);
        EXPECT_TRUE(Decode(td, 5, 7)) << c.name << " top-down";
        // Compared with the bottom-up file again, since both must give the same picture.
        ExpectSame(out, 5, 7);
    }
}

// A hand-made 2 x 2 file: fields at their offsets, the pixel rows after `gap` unused bytes.
std::vector<unsigned char> Made(int bpp, int w, int h, uint32_t colours, std::vector<unsigned char> palette,
                                std::vector<unsigned char> pixels, uint32_t compression = 0, int gap = 0) {
    // Width and height go only into the header and the pixel bytes are taken as given, so a test
    // can make the two disagree. The 54 bytes are the 14-byte file header and the 40-byte info
    // header.
    std::vector<unsigned char> f(54, 0);
    auto put = [&](int at, uint32_t v) { memcpy(&f[at], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put(10, (uint32_t)(54 + palette.size() + gap));
    put(14, 40);
    put(18, (uint32_t)w);
    put(22, (uint32_t)h);
    f[26] = 1, f[28] = (unsigned char)bpp;
    put(30, compression);
    put(46, colours);
    f.insert(f.end(), palette.begin(), palette.end());
    f.insert(f.end(), (size_t)gap, 0xEE);
    f.insert(f.end(), pixels.begin(), pixels.end());
    // Written last, when the file has its full length; `put` indexes the vector afresh, so its
    // growth does no harm.
    put(2, (uint32_t)f.size());
    return f;
}

TEST_F(Bmp, HeadersThatDoNotDescribeAPictureDrawNothing) {
    // More than the 16 bytes a 2 x 2 picture of 24 bits needs, so a refusal comes from the header
    // and not from missing pixels.
    std::vector<unsigned char> px(64, 0xAB);
    struct Case {
        const char *what;
        std::vector<unsigned char> file;
    } cases[] = {
        {"no BM", [&] { auto f = Made(24, 2, 2, 0, {}, px); f[0] = 'X'; return f; }()},
        {"zero width", Made(24, 0, 2, 0, {}, px)},
        {"negative width", Made(24, -2, 2, 0, {}, px)},
        {"zero height", Made(24, 2, 0, 0, {}, px)},
        {"width times 3 overflows", Made(24, 0x60000000, 2, 0, {}, px)},
        {"run-length compressed", Made(8, 2, 2, 0, std::vector<unsigned char>(8, 0), px, 1)},
        {"depth 7", Made(7, 2, 2, 0, {}, px)},
        {"4 bits without a palette", Made(4, 2, 2, 0, {}, px)},
        {"a core header", [&] { auto f = Made(24, 2, 2, 0, {}, px); f[14] = 12; return f; }()},
        {"offset inside the header", [&] { auto f = Made(24, 2, 2, 0, {}, px); f[10] = 40; return f; }()},
        {"header only", [&] { auto f = Made(24, 2, 2, 0, {}, {}); f.resize(30); return f; }()},
    };
    // Each file must be refused before anything is drawn. The overflow case has 0x60000000 * 3 =
    // 0x120000000, which cut to 32 bits would pass as 0x20000000.
    for (auto &c : cases) {
        MemRect(0, 0, W - 1, H - 1, 0x123456);
        EXPECT_FALSE(Decode(c.file)) << c.what;
        EXPECT_EQ(screen[0][0][0], 0x56) << c.what;
        EXPECT_EQ(screen[1][1][0], 0x56) << c.what;
    }
}

TEST_F(Bmp, PaletteOffsetMasksAndShortFiles) {
    // palette count beyond 256 and beyond the space before the pixels: only what is there;
    // an index past it is black; the pixels start at the offset, not after the palette
    std::vector<unsigned char> pal = {0, 0, 255, 0, 0, 255, 0, 0}; // red, green
    // The header claims 1000 colours, but the 8 palette bytes and the gap of 16 leave room for six
    // entries at most, so index 7 has none. The pixels start at 54 + 8 + 16 = 78.
    auto f = Made(8, 2, 2, 1000, pal, {0, 1, 0, 0, 7, 1, 0, 0}, 0, 16);
    EXPECT_TRUE(Decode(f));
    // bottom row first: (0,1) entry 0 red, (1,1) entry 1 green; top (0,0) index 7 black
    EXPECT_EQ(screen[1][0][2], 255);
    EXPECT_EQ(screen[1][1][1], 255);
    // The OR is 0 only when all three channels are.
    EXPECT_EQ(screen[0][0][0] | screen[0][0][1] | screen[0][0][2], 0);
    EXPECT_EQ(screen[0][1][1], 255);

    // 16 bits with 5-6-5 bit fields after a 40-byte header
    std::vector<unsigned char> masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    // The three masks stand where a palette would, right after the header, so they are passed as
    // one; compression 3 announces them.
    auto g = Made(16, 2, 1, 0, masks, {0x00, 0xF8, 0xE0, 0x07}, 3);
    MemRect(0, 0, W - 1, H - 1, 0);
    EXPECT_TRUE(Decode(g, 10, 10));
    // A full 5-bit value must widen to 255, not stop at 31 * 8 = 248.
    EXPECT_EQ(screen[10][10][2], 255);
    EXPECT_EQ(screen[10][10][1], 0);
    EXPECT_EQ(screen[10][11][1], 255);
    EXPECT_EQ(screen[10][11][2], 0);
    // the same pixels read as 5-5-5 without the fields
    auto h = Made(16, 2, 1, 0, {}, {0x00, 0x7C, 0xE0, 0x03});
    // Here 0x7C00 is full red and 0x03E0 full green.
    EXPECT_TRUE(Decode(h, 10, 12));
    EXPECT_EQ(screen[12][10][2], 255);
    EXPECT_EQ(screen[12][11][1], 255);

    // a file cut short draws the rows it has (bottom-up: the bottom one)
    auto s = Made(24, 2, 2, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 9, 9});
    MemRect(0, 0, W - 1, H - 1, 0x123456);
    // The data holds one whole row of 8 bytes and two bytes of the next; the whole row is drawn
    // and the call still succeeds.
    EXPECT_TRUE(Decode(s, 20, 20));
    EXPECT_EQ(screen[21][20][0], 1);
    EXPECT_EQ(screen[21][21][2], 6);
    EXPECT_EQ(screen[20][20][0], 0x56);

    // off the screen: the visible part only
    auto big = Made(24, 2, 2, 0, {}, {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0});
    MemRect(0, 0, W - 1, H - 1, 0x123456);
    // Only the bottom right pixel is on the screen. The bottom row is stored first, so that pixel
    // is the 2, 2, 2 and lands at (0,0).
    EXPECT_TRUE(Decode(big, -1, -1));
    EXPECT_EQ(screen[0][0][0], 2);
    EXPECT_EQ(screen[0][1][0], 0x56);
}

TEST_F(Bmp, SavedScreenIsAFileImageMagickReadsBackIdentically) {
    // Red follows the column and green the row, so every pixel has its own colour and swapped
    // rows, columns or channels show. The largest values, 252, 235 and 189, fit their bytes.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) MemRect(x, y, x, y, (x * 4) << 16 | (y * 5) << 8 | ((x ^ y) * 3));
    Mem m;
    ASSERT_TRUE(BmpSaveScreen(MemWriteFn, &m));
    ASSERT_EQ(m.d.size(), 54u + W * H * 3);
    uint32_t size, image;
    memcpy(&size, &m.d[2], 4);
    memcpy(&image, &m.d[34], 4);
    EXPECT_EQ(size, m.d.size());
    EXPECT_EQ(image, (uint32_t)W * H * 3);
    std::string path = dir + "/saved.bmp";
    Spit(path, m.d);
    // Only this comparison needs ImageMagick; the rest of the test runs without it.
    if (std::system("convert -version >/dev/null 2>&1") == 0) ExpectSame(path);
    // and the decoder draws it back as it was
    auto before = std::vector<unsigned char>(&screen[0][0][0], &screen[0][0][0] + sizeof screen);
    // Blacked out, so that the match below can only come from the decoder.
    MemRect(0, 0, W - 1, H - 1, 0);
    EXPECT_TRUE(Decode(m.d));
    EXPECT_EQ(0, memcmp(before.data(), screen, sizeof screen));

    // a width whose rows need filling: each row takes a multiple of 4 bytes
    unsigned char head[54];
    // Five pixels are 15 bytes, filled to 16, so three rows make 48 and the file 102.
    BmpHeader(head, 5, 3);
    uint32_t fsize;
    memcpy(&fsize, head + 2, 4);
    EXPECT_EQ(fsize, 54u + 16 * 3);

    // With the "no display" read hook in place the screen cannot be read back, and saving has to
    // end in an error.
    ReadBuffer = DisplayNotSetRead;
    EXPECT_EQ(ErrorOf([&] { BmpSaveScreen(MemWriteFn, &m); }), "SAVE IMAGE not available on this display");
}

} // namespace
