// tft_out.cpp - what people see of the panel: the picture as a PNG at exit (8-bit RGB) and, in
// real-time mode on a desktop, a window showing the glass at a readable scale. The window lives
// on a thread of its own and only copies the glass; the mouse is kept for the touch screen.
#include "sim/tft.h"

#include "sim/host_lib.h"

#include <SDL2/SDL.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sim {
namespace {
// Turns snapshots of the panel's glass into a PNG file or a live SDL window. Both paths start from
// TftFirst and copy the pixels with Picture, then reach libpng or SDL through a table of functions
// loaded while the program runs. The PNG path runs once from an exit handler, while the window
// thread loops over events, a fresh picture and a redraw. Mouse state goes the other way, from the
// window thread through atomics to whoever calls TftMouse.
#define PNG_FNS(X)                                                                                 \
    X(png_create_write_struct) X(png_create_info_struct) X(png_set_longjmp_fn) X(png_init_io)      \
    X(png_set_IHDR) X(png_write_info) X(png_write_row) X(png_write_end) X(png_destroy_write_struct)
struct Png {
    PNG_FNS(HOST_LIB_FN)
} lpng;

// The same list declares the members of sdl and is handed to HOST_LIB_LOAD, so a function called
// through sdl must be named here.
#define SDL_FNS(X)                                                                                 \
    X(SDL_Init) X(SDL_CreateWindow) X(SDL_CreateRenderer) X(SDL_DestroyWindow) X(SDL_Quit)         \
    X(SDL_PollEvent) X(SDL_DestroyTexture) X(SDL_DestroyRenderer) X(SDL_CreateTexture)             \
    X(SDL_SetWindowSize) X(SDL_UpdateTexture) X(SDL_RenderClear) X(SDL_RenderCopy)                 \
    X(SDL_RenderPresent) X(SDL_Delay)
struct Sdl {
    SDL_FNS(HOST_LIB_FN)
} sdl;

// An exit handler takes no arguments, so the path waits here for WritePngAtExit.
std::string g_png_path;

void WritePngAtExit() {
    std::string err;
    if (!TftWritePng(g_png_path, &err)) std::fprintf(stderr, "ostrel: %s\n", err.c_str());
}
} // namespace

bool TftWritePng(const std::string &path, std::string *err) {
    TftPanel *panel = TftFirst();
    TftPicture pic;
    if (panel) {
        pic = panel->Picture();
    } else { // no panel wired: an empty black picture says so plainly
        pic.w = pic.h = 1;
        pic.rgb.assign(3, 0);
    }
    // Loading comes before fopen, so a missing library does not leave an empty file or truncate an
    // existing one.
    if (!HOST_LIB_LOAD(lpng, "libpng16.so.16", PNG_FNS)) {
        *err = "cannot write " + path + ": no PNG library";
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = lpng.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? lpng.png_create_info_struct(png) : nullptr;
    // A libpng error in any call below jumps back to this setjmp and enters the cleanup branch.
    // The locals used there are set before this point and not reassigned afterwards, so their
    // values survive the jump.
    if (!png || !info || setjmp(*lpng.png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        lpng.png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *err = "cannot write the PNG " + path;
        return false;
    }
    lpng.png_init_io(png, f);
    lpng.png_set_IHDR(png, info, pic.w, pic.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    lpng.png_write_info(png, info);
    // Rows are packed without padding: in a picture 240 wide, row 1 starts at byte 720.
    for (int y = 0; y < pic.h; y++) lpng.png_write_row(png, &pic.rgb[(size_t)y * pic.w * 3]);
    lpng.png_write_end(png, nullptr);
    lpng.png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) {
        *err = "cannot write " + path;
        return false;
    }
    return true;
}

void TftPngAtExit(const std::string &path) {
    if (path.empty()) return;
    g_png_path = path;
    std::atexit(WritePngAtExit);
}

namespace {
// Written by the window thread and read through TftMouse; -1 until the pointer first moves or
// clicks in the window.
std::atomic<int> g_mouse_x{-1}, g_mouse_y{-1};
std::atomic<bool> g_mouse_down{false};

void WindowThread(TftPanel *panel) {
    if (!HOST_LIB_LOAD(sdl, "libSDL2-2.0.so.0", SDL_FNS) || sdl.SDL_Init(SDL_INIT_VIDEO) != 0) return;
    TftPicture pic = panel->Picture();
    // A 240x320 picture opens at 480x640, a 128x160 one at 512x640. The factor then stays fixed,
    // and mouse positions are divided by it.
    int scale = pic.w > 200 || pic.h > 200 ? 2 : 4;
    SDL_Window *win = sdl.SDL_CreateWindow("Ostrel display", SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, pic.w * scale, pic.h * scale, 0);
    SDL_Renderer *ren = win ? sdl.SDL_CreateRenderer(win, -1, 0) : nullptr;
    if (!ren) {
        if (win) sdl.SDL_DestroyWindow(win);
        sdl.SDL_Quit();
        return;
    }
    SDL_Texture *tex = nullptr;
    int tw = 0, th = 0;
    for (;;) {
        SDL_Event e;
        while (sdl.SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) { // the window goes; the board runs on at the terminal
                if (tex) sdl.SDL_DestroyTexture(tex);
                sdl.SDL_DestroyRenderer(ren);
                sdl.SDL_DestroyWindow(win);
                sdl.SDL_Quit();
                return;
            }
            if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
                g_mouse_down = e.type == SDL_MOUSEBUTTONDOWN;
            if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN) {
                int mx = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
                int my = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
                // Window pixels become picture pixels: at scale 2, window x 479 gives 239.
                g_mouse_x = mx / scale;
                g_mouse_y = my / scale;
            }
        }
        pic = panel->Picture();
        // A texture's size is fixed when it is created, so a new shape needs a new one; the first
        // pass also lands here.
        if (!tex || tw != pic.w || th != pic.h) { // the orientation changed the shape
            if (tex) sdl.SDL_DestroyTexture(tex);
            tex = sdl.SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, pic.w, pic.h);
            tw = pic.w;
            th = pic.h;
            sdl.SDL_SetWindowSize(win, tw * scale, th * scale);
        }
        if (tex) {
            sdl.SDL_UpdateTexture(tex, nullptr, pic.rgb.data(), pic.w * 3);
            sdl.SDL_RenderClear(ren);
            sdl.SDL_RenderCopy(ren, tex, nullptr, nullptr);
            sdl.SDL_RenderPresent(ren);
        }
        // Limits the loop to about 30 pictures a second.
        sdl.SDL_Delay(33);
    }
}
} // namespace

bool TftMouse(int *x, int *y) {
    *x = g_mouse_x;
    *y = g_mouse_y;
    return g_mouse_down;
}

void TftOpenWindow() {
    TftPanel *panel = TftFirst();
    if (!panel) return;
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return; // no desktop: the terminal alone
    // Nothing joins this thread, so the panel must outlive the window.
    std::thread(WindowThread, panel).detach();
}

} // namespace sim
