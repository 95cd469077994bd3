// Placeholders.cpp - keyword handlers and hooks whose subsystems are not built yet. Each raises
// an error (or, for a hook, does the neutral thing) until its subsystem replaces it; remove a
// name from the lists below when its real handler lands.
#include "core/Handlers.h"
#include "core/Ostrel.h"

#include <cstring>

#define NOT_YET(n) \
    void n() { error("Not implemented"); }

#define CMD_NOT_YET(X)                                                                            \
    X(cmd_clear) X(cmd_continue) X(cmd_dim) X(cmd_do) X(cmd_else) X(cmd_case) X(cmd_select)      \
    X(cmd_endfun) X(cmd_return) X(cmd_end) X(cmd_exitfor) X(cmd_exit) X(cmd_erase) X(cmd_error)  \
    X(cmd_for) X(cmd_subfun) X(cmd_gosub) X(cmd_goto) X(cmd_if) X(cmd_lineinput) X(cmd_input)    \
    X(cmd_let) X(cmd_list) X(cmd_loop) X(cmd_new) X(cmd_next) X(cmd_on) X(cmd_print)             \
    X(cmd_randomize) X(cmd_read) X(cmd_restore) X(cmd_run) X(cmd_trace) X(cmd_const)            \
    X(cmd_save) X(cmd_load) X(cmd_mkdir) X(cmd_rmdir) X(cmd_chdir) X(cmd_kill) X(cmd_seek)       \
    X(cmd_files) X(cmd_name) X(cmd_memory) X(cmd_pin) X(cmd_setpin) X(cmd_pulse) X(cmd_port)     \
    X(cmd_ir) X(cmd_lcd) X(cmd_keypad) X(cmd_dht22) X(cmd_autosave) X(cmd_option) X(cmd_pause)   \
    X(cmd_timer) X(cmd_date) X(cmd_time) X(cmd_ireturn) X(cmd_poke) X(cmd_settick) X(cmd_cpu)    \
    X(cmd_cfunction) X(cmd_DAC) X(cmd_onewire) X(cmd_ds18b20) X(cmd_i2c) X(cmd_rtc) X(cmd_open)  \
    X(cmd_close) X(cmd_pwm) X(cmd_spi) X(cmd_spi2) X(cmd_spi3) X(cmd_var) X(cmd_xmodem)          \
    X(cmd_gui) X(cmd_triangle) X(cmd_blit) X(cmd_text) X(cmd_pixel) X(cmd_circle) X(cmd_line)    \
    X(cmd_box) X(cmd_rbox) X(cmd_cls) X(cmd_font) X(cmd_colour) X(cmd_edit) X(cmd_backlight)     \
    X(cmd_ctrlval) X(cmd_page) X(cmd_play) X(cmd_tts)

CMD_NOT_YET(NOT_YET)
OSTREL_FUN_HANDLERS(NOT_YET)
OSTREL_OP_HANDLERS(NOT_YET)

void cmd_null() {}

// subroutines and functions of the stored program
int FindSubFun(unsigned char *, int) { return -1; }
void DefinedSubFun(int, unsigned char *, int, double *, int64_t *, unsigned char **, int *) {
    error("Not implemented");
}
void PrepareProgram(int) {}
// BASIC interrupts
void check_interrupt() {}
// listing: until LIST exists, a stored line is shown without its keywords expanded
void llist(unsigned char *b, unsigned char *p) {
    p += 3;
    while (*p) {
        *b++ = (*p >= 0x20 && *p < 0x7F) ? *p : ' ';
        p++;
    }
    *b = 0;
}
