// Tables.cpp - the two keyword tables. A keyword is stored as 0x80 plus its row, so the row
// order is the stored program format: never insert, remove or reorder a row.
#include "core/Handlers.h"
#include "core/Ostrel.h"

#include <string_view>

// Builds at compile time the two arrays that tie each keyword to its flags, a number and a
// handler: one for commands, one for functions, operators and the words used inside statements.
// The two are numbered separately, so byte 0xC9 is IReturn in commandtbl but = in tokentbl, and a
// reader must know which table applies. The flag shorthands come first, then the rows, then
// rowbyte, which looks a name up during compilation so that the static_asserts can compare rows
// with fixed bytes. A checked row that moves therefore stops the build.
constexpr uint8_t C = T_CMD, CF = T_CMD | T_FUN;

// Declared extern in Ostrel.h, so these constexpr definitions have external linkage.
constexpr s_tokentbl commandtbl[] = {
    {"Clear", C, 0, cmd_clear},           {"Continue", C, 0, cmd_continue},
    {"Data", C, 0, cmd_null},             {"Dim", C, 0, cmd_dim},
    {"Do", C, 0, cmd_do},                 {"ElseIf", C, 0, cmd_else},
    {"Else If", C, 0, cmd_else},          {"Case Else", C, 0, cmd_case},
    {"Else", C, 0, cmd_else},             {"Select Case", C, 0, cmd_select},
    {"End Select", C, 0, cmd_null},       {"Case", C, 0, cmd_case},
    {"End Function", C, 0, cmd_endfun},   {"End Sub", C, 0, cmd_return},
    {"EndIf", C, 0, cmd_null},            {"End If", C, 0, cmd_null},
    {"End", C, 0, cmd_end},               {"Exit For", C, 0, cmd_exitfor},
    {"Exit Sub", C, 0, cmd_return},       {"Exit Function", C, 0, cmd_endfun},
    {"Exit Do", C, 0, cmd_exit},          {"Exit", C, 0, cmd_exit},
    {"Erase", C, 0, cmd_erase},           {"Error", C, 0, cmd_error},
    {"For", C, 0, cmd_for},               {"Function", C, 0, cmd_subfun},
    {"GoSub", C, 0, cmd_gosub},           {"GoTo", C, 0, cmd_goto},
    {"If", C, 0, cmd_if},                 {"Line Input", C, 0, cmd_lineinput},
    {"Input", C, 0, cmd_input},           {"Let", C, 0, cmd_let},
    {"List", C, 0, cmd_list},             {"Local", C, 0, cmd_dim},
    {"Loop", C, 0, cmd_loop},             {"New", C, 0, cmd_new},
    {"Next", C, 0, cmd_next},             {"On", C, 0, cmd_on},
    {"Print", C, 0, cmd_print},           {"Randomize", C, 0, cmd_randomize},
    {"Read", C, 0, cmd_read},             {"Rem", C, 0, cmd_null},
    {"Restore", C, 0, cmd_restore},       {"Return", C, 0, cmd_return},
    {"Run", C, 0, cmd_run},               {"Sub", C, 0, cmd_subfun},
    {"Trace", C, 0, cmd_trace},           {"While", C, 0, cmd_do},
    {"Const", C, 0, cmd_const},           {"Save", C, 0, cmd_save},
    {"Load", C, 0, cmd_load},             {"Mkdir", C, 0, cmd_mkdir},
    {"Rmdir", C, 0, cmd_rmdir},           {"Chdir", C, 0, cmd_chdir},
    {"Kill", C, 0, cmd_kill},             {"Seek", C, 0, cmd_seek},
    {"Files", C, 0, cmd_files},           {"Name", C, 0, cmd_name},
    {"Memory", C, 0, cmd_memory},         {"Pin(", CF, 0, cmd_pin},
    {"SetPin", C, 0, cmd_setpin},         {"Pulse", C, 0, cmd_pulse},
    {"Port(", CF, 0, cmd_port},           {"IR", C, 0, cmd_ir},
    {"LCD", C, 0, cmd_lcd},               {"KeyPad", C, 0, cmd_keypad},
    {"DHT22", C, 0, cmd_dht22},           {"AutoSave", C, 0, cmd_autosave},
    {"Option", C, 0, cmd_option},         {"Pause", C, 0, cmd_pause},
    {"Timer", CF, 0, cmd_timer},          {"Date$", CF, 0, cmd_date},
    {"Time$", CF, 0, cmd_time},           {"IReturn", C, 0, cmd_ireturn},
    {"Poke", C, 0, cmd_poke},             {"SetTick", C, 0, cmd_settick},
    {"CPU", C, 0, cmd_cpu},               {"CFunction", C, 0, cmd_cfunction},
    {"End CFunction", C, 0, cmd_null},    {"CSub", C, 0, cmd_cfunction},
    {"End CSub", C, 0, cmd_null},         {"DAC", C, 0, cmd_DAC},
    {"OneWire", C, 0, cmd_onewire},       {"DS18B20 START", C, 0, cmd_ds18b20},
    {"I2C", C, 0, cmd_i2c},               {"RTC", C, 0, cmd_rtc},
    {"Open", C, 0, cmd_open},             {"Close", C, 0, cmd_close},
    {"PWM", C, 0, cmd_pwm},               {"Servo", C, 0, cmd_pwm},
    {"SPI", C, 0, cmd_spi},               {"SPI2", C, 0, cmd_spi2},
    {"SPI3", C, 0, cmd_spi3},             {"VAR", C, 0, cmd_var},
    {"XModem", C, 0, cmd_xmodem},         {"GUI", C, 0, cmd_gui},
    {"Triangle", C, 0, cmd_triangle},     {"Blit", C, 0, cmd_blit},
    {"Text", C, 0, cmd_text},             {"Pixel", C, 0, cmd_pixel},
    {"Circle", C, 0, cmd_circle},         {"Line", C, 0, cmd_line},
    {"Box", C, 0, cmd_box},               {"RBox", C, 0, cmd_rbox},
    {"CLS", C, 0, cmd_cls},               {"Font", C, 0, cmd_font},
    {"Colour", C, 0, cmd_colour},         {"Color", C, 0, cmd_colour},
    {"Edit", C, 0, cmd_edit},             {"BackLight", C, 0, cmd_backlight},
    {"CtrlVal(", CF, 0, cmd_ctrlval},     {"Page", C, 0, cmd_page},
    {"Play", C, 0, cmd_play},             {"TTS", C, 0, cmd_tts},
    {"WEnd", C, 0, cmd_loop},             {"", 0, 0, cmd_null},
};

// In tokentbl the names flagged T_FUN end in an open bracket, and that bracket is part of the
// name.
constexpr uint8_t F = T_FUN | T_NBR, S = T_FUN | T_STR, I = T_FUN | T_INT;
// A row may carry more than one of T_NBR, T_INT and T_STR: Abs( and Val( have two, Eval( and Peek(
// have all three. Test a type by masking its bit, not by comparing the whole value.
constexpr uint8_t FI = T_FUN | T_NBR | T_INT, ANY = T_FUN | T_NBR | T_INT | T_STR;
constexpr uint8_t FS = T_FUN | T_NBR | T_STR;
// The T_FNA names have no bracket. "Rnd(" uses F and "Rnd" uses NF, so they are two rows with two
// bytes, although both lead to fun_rnd.
constexpr uint8_t NF = T_FNA | T_NBR, NS = T_FNA | T_STR, NI = T_FNA | T_INT;
// Operator rows OR further low bits into this one, so the whole type value differs between
// operators and only a mask finds T_OPER.
constexpr uint8_t O = T_OPER;

// The third column of the operator rows runs from 0 for ^ to 7 for And, Or and Xor, following the
// usual order in which ^ binds tightest. Other rows hold 0 as well, so the number means something
// only together with T_OPER. Words such as Then, To and As have type 0 and op_invalid because they
// are neither functions nor operators; a type of 0 is therefore no sign of the end row.
constexpr s_tokentbl tokentbl[] = {
    {"ACos(", F, 0, fun_acos},            {"Abs(", FI, 0, fun_abs},
    {"Asc(", I, 0, fun_asc},              {"ASin(", F, 0, fun_asin},
    {"Atn(", F, 0, fun_atn},              {"Atan2(", F, 0, fun_atan2},
    {"Bin$(", S, 0, fun_bin},             {"Chr$(", S, 0, fun_chr},
    {"Cint(", I, 0, fun_cint},            {"Cos(", F, 0, fun_cos},
    {"Deg(", F, 0, fun_deg},              {"VX.Errno", NI, 0, fun_errno},
    {"VX.ErrMsg$", NS, 0, fun_errmsg},    {"Exp(", F, 0, fun_exp},
    {"Fix(", I, 0, fun_fix},              {"Field$(", S, 0, fun_field},
    {"Hex$(", S, 0, fun_hex},             {"Inkey$", NS, 0, fun_inkey},
    {"Instr(", I, 0, fun_instr},          {"Int(", I, 0, fun_int},
    {"LCase$(", S, 0, fun_lcase},         {"Left$(", S, 0, fun_left},
    {"Len(", I, 0, fun_len},              {"Log(", F, 0, fun_log},
    {"Mid$(", S, 0, fun_mid},             {"VX.Ver", NF, 0, fun_version},
    {"Oct$(", S, 0, fun_oct},             {"Pi", NF, 0, fun_pi},
    {"Pos", NI, 0, fun_pos},              {"Rad(", F, 0, fun_rad},
    {"Right$(", S, 0, fun_right},         {"Rnd(", F, 0, fun_rnd},
    {"Rnd", NF, 0, fun_rnd},              {"Sgn(", I, 0, fun_sgn},
    {"Sin(", F, 0, fun_sin},              {"Space$(", S, 0, fun_space},
    {"Spc(", S, 0, fun_space},            {"Sqr(", F, 0, fun_sqr},
    {"Str$(", S, 0, fun_str},             {"String$(", S, 0, fun_string},
    {"Tab(", S, 0, fun_tab},              {"Tan(", F, 0, fun_tan},
    {"UCase$(", S, 0, fun_ucase},         {"Val(", FI, 0, fun_val},
    {"Eval(", ANY, 0, fun_eval},          {"Max(", F, 0, fun_max},
    {"Min(", F, 0, fun_min},              {"For", 0, 0, op_invalid},
    {"Else", 0, 0, op_invalid},           {"GoSub", 0, 0, op_invalid},
    {"GoTo", 0, 0, op_invalid},           {"Step", 0, 0, op_invalid},
    {"Then", 0, 0, op_invalid},           {"To", 0, 0, op_invalid},
    {"Until", 0, 0, op_invalid},          {"While", 0, 0, op_invalid},
    {"^", O | 0x05, 0, op_exp},           {"*", O | 0x05, 1, op_mul},
    {"/", O | 0x01, 1, op_div},           {"\\", O | 0x04, 1, op_divint},
    {"Mod", O | 0x04, 1, op_mod},         {"+", O | 0x07, 2, op_add},
    {"-", O | 0x05, 2, op_subtract},      {"Not", O | 0x01, 3, op_not},
    {"<<", O | 0x04, 4, op_shiftleft},    {">>", O | 0x04, 4, op_shiftright},
    {"<>", O | 0x07, 5, op_ne},           {">=", O | 0x07, 5, op_gte},
    {"=>", O | 0x07, 5, op_gte},          {"<=", O | 0x07, 5, op_lte},
    {"=<", O | 0x07, 5, op_lte},          {"<", O | 0x07, 5, op_lt},
    {">", O | 0x07, 5, op_gt},            {"=", O | 0x07, 6, op_equal},
    {"And", O | 0x04, 7, op_and},         {"Or", O | 0x04, 7, op_or},
    {"Xor", O | 0x04, 7, op_xor},         {"Cwd$", NS, 0, fun_cwd},
    {"Dir$(", S, 0, fun_dir},             {"Pin(", FI, 0, fun_pin},
    {"Port(", I, 0, fun_port},            {"Distance(", F, 0, fun_distance},
    {"Pulsin(", I, 0, fun_pulsin},        {"As", 0, 0, op_invalid},
    {"Timer", NI, 0, fun_timer},          {"Date$", NS, 0, fun_date},
    {"Peek(", ANY, 0, fun_peek},          {"Time$", NS, 0, fun_time},
    {"VX.Device$", NS, 0, fun_device},    {"VX.Watchdog", NI, 0, fun_restart},
    {"OWCRC8(", F, 0, fun_owCRC8},        {"OWCRC16(", F, 0, fun_owCRC16},
    {"VX.OneWire", NI, 0, fun_vxOW},      {"DS18B20(", F, 0, fun_ds18b20},
    {"Eof(", I, 0, fun_eof},              {"Loc(", I, 0, fun_loc},
    {"Lof(", I, 0, fun_lof},              {"As", 0, 0, op_invalid},
    {"Input$(", S, 0, fun_inputstr},      {"SPI(", I, 0, fun_spi},
    {"SPI2(", I, 0, fun_spi2},            {"SPI3(", I, 0, fun_spi3},
    {"RGB(", I, 0, fun_rgb},              {"VX.HRes", NI, 0, fun_vxhres},
    {"VX.VRes", NI, 0, fun_vxvres},       {"VX.FontWidth", NI, 0, fun_vxcharwidth},
    {"VX.FontHeight", NI, 0, fun_vxcharheight}, {"Pixel(", I, 0, fun_pixel},
    {"Touch(", I, 0, fun_touch},          {"MsgBox(", I, 0, fun_msgbox},
    {"CtrlVal(", FS, 0, fun_ctrlval},     {"VX.HPos", NI, 0, fun_vxhpos},
    {"VX.VPos", NI, 0, fun_vxvpos},       {"", 0, 0, cmd_null},
};

// The size includes the end row, so the words fill rows 0 to 114 and the end row is 115. A table
// has room for 128 rows at most, since row 127 gives 0xFF and the next would not fit in a byte.
static_assert(std::size(commandtbl) == 116, "commandtbl: 115 statements and the end row");
// Adding a word just before the end row leaves the bytes of the existing words alone, but this
// count must then be raised with it.
static_assert(std::size(tokentbl) == 114, "tokentbl: 113 words and the end row");

// The cached keyword bytes are fixed by the row order; check each against its row here so a
// slip in the table cannot change the stored format unnoticed.
template <size_t N> constexpr int rowbyte(const s_tokentbl (&t)[N], std::string_view name) {
    // The whole name must match, including case, spaces and bracket, so a search for "Case" passes
    // "Case Else" at row 7 and stops at row 11. With duplicates the first row wins: "As" stands at
    // rows 83 and 97 of tokentbl, and the result is 0xD3, not 0xE1.
    for (size_t i = 0; i < N; i++)
        if (std::string_view(t[i].name) == name) return 0x80 + (int)i;
    // A missing or misspelt name gives -1, which equals no keyword byte, so its assert fails. The
    // return type has to stay int, because in a uint8_t the -1 would turn into 0xFF, a possible
    // byte.
    return -1;
}
// Then is row 52, or 0x34, which gives 0xB4. Else has a second row in commandtbl with byte 0x88,
// checked further down.
static_assert(rowbyte(tokentbl, "Then") == 0xB4 && rowbyte(tokentbl, "Else") == 0xB0);
static_assert(rowbyte(tokentbl, "GoTo") == 0xB2 && rowbyte(tokentbl, "=") == 0xC9);
static_assert(rowbyte(tokentbl, "To") == 0xB5 && rowbyte(tokentbl, "Step") == 0xB3);
static_assert(rowbyte(tokentbl, "While") == 0xB7 && rowbyte(tokentbl, "Until") == 0xB6);
static_assert(rowbyte(tokentbl, "GoSub") == 0xB1 && rowbyte(tokentbl, "As") == 0xD3);
// For opens the run of nine op_invalid words at row 47, and ^ follows it at row 56 as the first
// operator.
static_assert(rowbyte(tokentbl, "For") == 0xAF && rowbyte(tokentbl, "^") == 0xB8);
// Xor is the last operator, so the 21 operators occupy 0xB8 to 0xCC without a gap. VX.VPos is the
// last word, so one row added or removed anywhere before it shifts its byte and fails here.
static_assert(rowbyte(tokentbl, "Xor") == 0xCC && rowbyte(tokentbl, "VX.VPos") == 0xF0);
// EndIf and End If share a handler but not a byte, so code that looks for the end of a block by
// byte has to accept both 0x8E and 0x8F. The same goes for ElseIf and Else If.
static_assert(rowbyte(commandtbl, "If") == 0x9C && rowbyte(commandtbl, "EndIf") == 0x8E);
static_assert(rowbyte(commandtbl, "End If") == 0x8F && rowbyte(commandtbl, "ElseIf") == 0x85);
static_assert(rowbyte(commandtbl, "Else If") == 0x86 && rowbyte(commandtbl, "Else") == 0x88);
static_assert(rowbyte(commandtbl, "Select Case") == 0x89 && rowbyte(commandtbl, "Case") == 0x8B);
// Case Else has its own byte although it shares cmd_case with Case, so a test for 0x8B alone does
// not find it.
static_assert(rowbyte(commandtbl, "Case Else") == 0x87 && rowbyte(commandtbl, "End Select") == 0x8A);
static_assert(rowbyte(commandtbl, "Sub") == 0xAD && rowbyte(commandtbl, "Function") == 0x99);
// The bytes are two apart because End CFunction sits between them at row 78.
static_assert(rowbyte(commandtbl, "CFunction") == 0xCD && rowbyte(commandtbl, "CSub") == 0xCF);
// WEnd is the last command word, row 114, and 0x80 + 114 is 0xF2; like VX.VPos above, it reveals a
// single row added or removed earlier in its table.
static_assert(rowbyte(commandtbl, "IReturn") == 0xC9 && rowbyte(commandtbl, "WEnd") == 0xF2);

