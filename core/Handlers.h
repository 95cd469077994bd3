// Handlers.h - every statement, function and operator handler named by the keyword tables.
#pragma once

// Three lists of handler names, each a macro that applies its argument X to every name, so one
// list can yield declarations here and anything else an including file expands it into. The
// declarations at the end are made by passing a one-line X to each list in turn. The entries are
// separated by spaces alone, so X has to supply its own semicolon or comma. Each line but the last
// needs its trailing backslash, and a // comment inside a list would swallow the entries after it,
// because lines are joined before comments are removed.
#define OSTREL_CMD_HANDLERS(X)                                                                   \
    X(cmd_null) X(cmd_clear) X(cmd_continue) X(cmd_dim) X(cmd_do) X(cmd_else) X(cmd_case)        \
    X(cmd_select) X(cmd_endfun) X(cmd_return) X(cmd_end) X(cmd_exitfor) X(cmd_exit)             \
    X(cmd_erase) X(cmd_error) X(cmd_for) X(cmd_subfun) X(cmd_gosub) X(cmd_goto) X(cmd_if)       \
    X(cmd_lineinput) X(cmd_input) X(cmd_let) X(cmd_list) X(cmd_loop) X(cmd_new) X(cmd_next)     \
    X(cmd_on) X(cmd_print) X(cmd_randomize) X(cmd_read) X(cmd_restore) X(cmd_run)              \
    X(cmd_trace) X(cmd_const) X(cmd_save) X(cmd_load) X(cmd_mkdir) X(cmd_rmdir) X(cmd_chdir)    \
    X(cmd_kill) X(cmd_seek) X(cmd_files) X(cmd_name) X(cmd_memory) X(cmd_pin) X(cmd_setpin)     \
    X(cmd_pulse) X(cmd_port) X(cmd_ir) X(cmd_lcd) X(cmd_keypad) X(cmd_dht22) X(cmd_autosave)    \
    X(cmd_option) X(cmd_pause) X(cmd_timer) X(cmd_date) X(cmd_time) X(cmd_ireturn) X(cmd_poke)  \
    X(cmd_settick) X(cmd_cpu) X(cmd_cfunction) X(cmd_DAC) X(cmd_onewire) X(cmd_ds18b20)         \
    X(cmd_i2c) X(cmd_rtc) X(cmd_open) X(cmd_close) X(cmd_pwm) X(cmd_spi) X(cmd_spi2)            \
    X(cmd_spi3) X(cmd_var) X(cmd_xmodem) X(cmd_gui) X(cmd_triangle) X(cmd_blit) X(cmd_text)     \
    X(cmd_pixel) X(cmd_circle) X(cmd_line) X(cmd_box) X(cmd_rbox) X(cmd_cls) X(cmd_font)        \
    X(cmd_colour) X(cmd_edit) X(cmd_backlight) X(cmd_ctrlval) X(cmd_page) X(cmd_play)           \
    X(cmd_tts)

// The prefix keeps these apart from the statements: cmd_timer and fun_timer are two separate
// functions, though both lists carry a timer entry.
#define OSTREL_FUN_HANDLERS(X)                                                                   \
    X(fun_acos) X(fun_abs) X(fun_asc) X(fun_asin) X(fun_atn) X(fun_atan2) X(fun_bin)            \
    X(fun_chr) X(fun_cint) X(fun_cos) X(fun_deg) X(fun_errno) X(fun_errmsg) X(fun_exp)          \
    X(fun_fix) X(fun_field) X(fun_hex) X(fun_inkey) X(fun_instr) X(fun_int) X(fun_lcase)        \
    X(fun_left) X(fun_len) X(fun_log) X(fun_mid) X(fun_version) X(fun_oct) X(fun_pi)            \
    X(fun_pos) X(fun_rad) X(fun_right) X(fun_rnd) X(fun_sgn) X(fun_sin) X(fun_space)            \
    X(fun_sqr) X(fun_str) X(fun_string) X(fun_tab) X(fun_tan) X(fun_ucase) X(fun_val)           \
    X(fun_eval) X(fun_max) X(fun_min) X(fun_cwd) X(fun_dir) X(fun_pin) X(fun_port)              \
    X(fun_distance) X(fun_pulsin) X(fun_timer) X(fun_date) X(fun_peek) X(fun_time)              \
    X(fun_device) X(fun_restart) X(fun_owCRC8) X(fun_owCRC16) X(fun_vxOW) X(fun_ds18b20)        \
    X(fun_eof) X(fun_loc) X(fun_lof) X(fun_inputstr) X(fun_spi) X(fun_spi2) X(fun_spi3)         \
    X(fun_rgb) X(fun_vxhres) X(fun_vxvres) X(fun_vxcharwidth) X(fun_vxcharheight) X(fun_pixel)  \
    X(fun_touch) X(fun_msgbox) X(fun_ctrlval) X(fun_vxhpos) X(fun_vxvpos)

// Operators have the same signature as the rest, so operands and result cannot travel as C++
// arguments or a return value.
#define OSTREL_OP_HANDLERS(X)                                                                    \
    X(op_invalid) X(op_exp) X(op_mul) X(op_div) X(op_divint) X(op_mod) X(op_add)                \
    X(op_subtract) X(op_not) X(op_shiftleft) X(op_shiftright) X(op_ne) X(op_gte) X(op_lte)      \
    X(op_lt) X(op_gt) X(op_equal) X(op_and) X(op_or) X(op_xor)

// X(op_add) becomes "void op_add();". A handler defined with parameters would be a different
// overload, leaving the declared one undefined at link time if used.
#define OSTREL_DECLARE_HANDLER(n) void n();
// The lists stay defined after this, while the helper macro is removed so its name does not leak
// into including files.
OSTREL_CMD_HANDLERS(OSTREL_DECLARE_HANDLER)
OSTREL_FUN_HANDLERS(OSTREL_DECLARE_HANDLER)
OSTREL_OP_HANDLERS(OSTREL_DECLARE_HANDLER)
#undef OSTREL_DECLARE_HANDLER
