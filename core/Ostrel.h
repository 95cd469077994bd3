// Ostrel.h - the interpreter core: shared types, globals and entry points.
//
// The interpreter is procedural code over global state. Statement, function and operator
// handlers take no arguments and return nothing; they exchange data through the globals here.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// ---- sizes ----
// The interpreter's caches of what program text decodes to. Built out with OSTREL_NO_CACHES for
// the differential test, which wants the same console bytes either way.
#ifdef OSTREL_NO_CACHES
constexpr bool kCaches = false;
#else
constexpr bool kCaches = true;
#endif

constexpr int STRINGSIZE = 256;  // a counted string block: length byte + up to 255 characters
constexpr int MAXSTRLEN = 255;
constexpr int MAXVARLEN = 32;    // longest variable, label or subroutine name
constexpr int INPBUF_SIZE = 256; // a typed line: at most 255 characters and its NUL
// The tokenised form of a 255-character line can be about twice as long (every implied LET and
// every doubled colon adds a byte), plus the header, a label and the three closing zeros.
constexpr int TKNBUF_SIZE = 2 * INPBUF_SIZE + 16;
constexpr int ARGBUF_SIZE = 384;  // makeargs' argument buffer for small argument counts

// ---- type flags of keyword rows and values ----
constexpr uint8_t T_NOTYPE = 0x00;
constexpr uint8_t T_NBR = 0x01;   // float
constexpr uint8_t T_STR = 0x02;   // string
constexpr uint8_t T_INT = 0x04;   // 64-bit integer
constexpr uint8_t T_CMD = 0x10;   // statement
constexpr uint8_t T_OPER = 0x20;  // operator
constexpr uint8_t T_FUN = 0x40;   // function with bracketed arguments
constexpr uint8_t T_FNA = 0x80;   // function without arguments

// ---- tokenised text ----
constexpr uint8_t T_NEWLINE = 0x01;  // line marker, then two line-number bytes (high first)
constexpr uint8_t T_LABEL = 0x02;    // label marker, then a length byte and the name
constexpr uint8_t C_BASETOKEN = 0x80;
constexpr int NOLINENBR = 65002;     // a line without a number
constexpr int MAXLINENBR = 65000;

struct s_tokentbl {
    const char *name;   // as matched, mixed case; may hold one space and may end in "("
    uint8_t type;
    uint8_t precedence; // operators: 0 binds tightest, 7 loosest
    void (*fptr)();
};

extern const s_tokentbl commandtbl[];
extern const s_tokentbl tokentbl[];
extern int CommandTableSize, TokenTableSize;

// cached keyword bytes, set by InitBasic
extern uint8_t tokenTHEN, tokenELSE, tokenGOTO, tokenEQUAL, tokenTO, tokenSTEP, tokenWHILE,
    tokenUNTIL, tokenGOSUB, tokenAS, tokenFOR;
extern uint8_t cmdIF, cmdENDIF, cmdEND_IF, cmdELSEIF, cmdELSE_IF, cmdELSE, cmdSELECT_CASE,
    cmdCASE, cmdCASE_ELSE, cmdEND_SELECT, cmdSUB, cmdFUN, cmdCFUN, cmdCSUB, cmdIRET;

inline bool isnamestart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isnamechar(int c) { return isnamestart(c) || (c >= '0' && c <= '9') || c == '.'; }
inline bool isdigitc(int c) { return c >= '0' && c <= '9'; }
inline int toupperc(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
// the row of a keyword byte, for either table
inline const s_tokentbl &cmdrow(uint8_t b) { return commandtbl[b - C_BASETOKEN]; }
inline const s_tokentbl &tokrow(uint8_t b) { return tokentbl[b - C_BASETOKEN]; }
// a tokentbl byte that opens a bracketed argument list
inline bool isfuntoken(uint8_t b) {
    return b >= C_BASETOKEN && b - C_BASETOKEN < TokenTableSize - 1 && (tokrow(b).type & T_FUN);
}
inline bool iscmdtoken(uint8_t b) {
    return b >= C_BASETOKEN && b - C_BASETOKEN < CommandTableSize - 1 && (cmdrow(b).type & T_CMD);
}

// ---- tokeniser ----
extern unsigned char inpbuf[INPBUF_SIZE];
extern unsigned char tknbuf[TKNBUF_SIZE];
void InitBasic();
void tokenise(int console);
int GetCommandValue(const char *n);
int GetTokenValue(const char *n);
unsigned char *skipvar(unsigned char *p, int noerror);
unsigned char *findvarend(unsigned char *p); // skipvar's end, null where it reports an error

// ---- execution engine ----
extern unsigned char *nextstmt;
extern unsigned char *cmdline;
// A slot of the engine's way to the statement being run, where its handler may note where its own
// table keeps this statement's site (checked by position each time, as the table's slots are
// shared), or null: a statement run from elsewhere (after THEN, typed) has none. Read by a
// handler as it starts; whatever the statement runs sets it again.
extern void **StatementSite;
// The handler the engine's way calls for the statement whose slot this is (StatementSite, not
// null), from now on: one of its own that knows the statement's site. It stays until the way is
// made again (program memory changed, or another statement took its place).
void KeepStatementHandler(void **site, void (*handler)());
extern int cmdtoken;
extern unsigned char *CurrentLinePtr;
extern unsigned char *ContinuePoint;
extern int targ;
extern int TraceOn;
extern unsigned char *TraceBuff[128];
extern int TraceBuffIndex;
extern unsigned char *StartEditPoint;
extern int StartEditChar;

void ExecuteProgram(unsigned char *p);
void execute_one_command(unsigned char *p);
unsigned char *GetNextCommand(unsigned char *p, unsigned char **CLine, const char *EOFMsg);
void checkend(unsigned char *p);
unsigned char *findline(int nbr, int mustfind);
unsigned char *findlabel(unsigned char *labelptr);
// Where those two begin their search: the library's start for a line of the library, else the
// program's. What they find depends on that and the text only.
unsigned char *SearchStart();
int CountLines(unsigned char *target);
unsigned char *skipspace(unsigned char *p);
unsigned char *skipline(unsigned char *p); // past a line marker and its number
// Whether a stored program (or the library, or a SUB of it called from the prompt) is running:
// the statement being executed lies in flash. Unlike CurrentLinePtr, which ERROR clears, this
// cannot be fooled.
bool ProgramRunning();
// Tokenised text (up to the end of its statement) as LIST shows it, for messages that quote it.
const char *ShowText(const unsigned char *p);

// ---- errors ----
// The unwinds. A reported error or an abort goes to the prompt (`mark`); an error skipped under
// ON ERROR SKIP/IGNORE abandons only the current statement (`ErrNext`).
struct UnwindToMark {};
struct UnwindToStatement {};

extern int OptionErrorAbort;
extern int VXerrno;
extern const char *VXErrMsg;
extern int StatementDepth; // statements executing now; 0 means no statement recovery point

struct ErrArg {
    int64_t i = 0;
    const char *s = nullptr;
    ErrArg(int v) : i(v) {}
    ErrArg(unsigned v) : i(v) {}
    ErrArg(long v) : i(v) {}
    ErrArg(unsigned long v) : i((int64_t)v) {}
    ErrArg(long long v) : i(v) {}
    ErrArg(unsigned long long v) : i((int64_t)v) {}
    ErrArg(char v) : i((unsigned char)v) {}
    ErrArg(unsigned char v) : i(v) {}
    ErrArg(const char *v) : s(v) {}
    ErrArg(const unsigned char *v) : s((const char *)v) {}
};
[[noreturn]] void error_list(const char *msg, std::initializer_list<ErrArg> args);
// "%" takes an integer, "$" a NUL-terminated string, "@" a character.
template <typename... A> [[noreturn]] inline void error(const char *msg, A... a) {
    error_list(msg, {ErrArg(a)...});
}
// the message as `error` would print it, for VX.ErrMsg$ and tests
void FormatMessage(char *out, size_t outsize, const char *msg, std::initializer_list<ErrArg> args);

// ---- memory manager ----
constexpr int PAGESIZE = 256;
constexpr int MAXTEMPSTRINGS = 64;
extern unsigned char *RAMBase;
extern unsigned char *vartbl;
extern unsigned char *VarTableTop;
extern unsigned char *StrTmp[MAXTEMPSTRINGS];
extern uint8_t StrTmpLocalIndex[MAXTEMPSTRINGS];
extern uint32_t mmap_pages[]; // two bits per page, plus the sentinel past the end
extern int LocalIndex;        // subroutine nesting level (0 at the prompt)
void InitHeap();
void *GetMemory(int size);
void *GetTempMemory(int size);
// A temporary block whose caller writes all it reads (a call's work area): taken exactly as
// GetTempMemory takes it, without clearing its bytes.
void *GetTempMemoryUncleared(int size, bool clear = false);
// Whether GetTempMemoryUncleared(size) would take a block of the sixteen pages at the top of the
// heap, a free slot being there, with the table well below them.
bool TempWouldBeTop(int size);
unsigned char *GetTempStrMemory();
void FreeMemory(void *p);
// Releases the temporary blocks of this level and deeper ones: after every statement, where
// most statements have left none and the test is all.
extern int StrTmpTop; // one past the highest slot that may hold a block
void FreeTempsOfThisLevel();
inline void ClearTempMemory() {
    if (StrTmpTop != 0) FreeTempsOfThisLevel();
}
void ClearSpecificTempMemory(void *p);
bool InHeapBlock(const void *block, const void *p); // p lies in the heap block that starts at block
void m_alloc(int size);
// m_alloc for a table that stays within the pages it has (its gap page and below, which the heap
// never takes): nothing in the map to look at.
inline void TableTo(int size) {
    uintptr_t top = ((uintptr_t)size + PAGESIZE - 1) / PAGESIZE * PAGESIZE;
    if (size >= 0 && VarTableTop >= RAMBase && (uintptr_t)(VarTableTop - RAMBase) >= top) {
        vartbl = RAMBase;
        VarTableTop = RAMBase + top;
    } else {
        m_alloc(size);
    }
}
int FreeSpaceOnHeap();
int UsedHeap();
int MemoryPageState(int page); // the page map entry of a page (0 free, 1 in use, 3 last of block)
void TestStackOverflow();

// ---- strings, numbers and argument lists ----
void Mstrcpy(unsigned char *dest, const unsigned char *src);
void Mstrcat(unsigned char *dest, const unsigned char *src);
int Mstrcmp(const unsigned char *s1, const unsigned char *s2);
unsigned char *MtoC(unsigned char *p);
unsigned char *CtoM(unsigned char *p);
char *getCstring(unsigned char *p);
int str_equal(const unsigned char *s1, const unsigned char *s2);
void makeupper(unsigned char *p);
unsigned char *checkstring(unsigned char *p, const char *tkn);
unsigned char *getclosebracket(unsigned char *p);
unsigned char *findclosebracket(unsigned char *p); // the same, null where that reports an error
void IntToStr(char *strr, int64_t nbr, unsigned int base);
void IntToStrPad(char *p, int64_t nbr, signed char padch, int maxch, int radix);
void FloatToStr(char *p, double f, int m, int n, unsigned char ch);
// A float rounded half away from zero to an integer, "Number too large" beyond the range (and for
// NaN). The usual values are converted in line; the others, and the ends of the range, by the
// out-of-line forms.
int32_t FloatToInt32Edge(double d);
int64_t FloatToInt64Edge(double d);
inline int32_t FloatToInt32(double d) {
    if (d > -2147483648.0 && d < 2147483647.0) return (int32_t)(d >= 0 ? d + 0.5 : d - 0.5);
    return FloatToInt32Edge(d);
}
[[gnu::always_inline]] inline int64_t FloatToInt64(double d) {
    if (d > -4611686018427387904.0 && d < 4611686018427387904.0) return (int64_t)(d >= 0 ? d + 0.5 : d - 0.5);
    return FloatToInt64Edge(d);
}
// a ^ b of floats: the C library's power function. A whole number's square or cube that is
// exactly a double is the product itself, which the library's power gives exactly too (its
// result is within a fraction of a unit in the last place, and an exact result has no
// neighbour that near), in a few instructions instead of a hundred or more.
double FloatPowerOf(double a, double b);
[[gnu::always_inline]] inline double FloatPower(double a, double b) {
    if (b == 2 && a >= -67108864.0 && a <= 67108864.0 && a == (double)(int64_t)a) return a * a;
    if (b == 3 && a >= -131072.0 && a <= 131072.0 && a == (double)(int64_t)a) return a * a * a;
    return FloatPowerOf(a, b);
}
// Splits text into arguments and separators (see Strings.cpp). `buf` must hold `bufsize` bytes.
void makeargs_sized(unsigned char **p, int maxargs, unsigned char *buf, size_t bufsize,
                    unsigned char *argv[], int *argc, const char *delim);
// The usual form: a handler's buffer sized for its maximum with MAKEARGS_BUFSIZE.
#define MAKEARGS_BUFSIZE(n) (STRINGSIZE + (n) + ARGBUF_SIZE)
#define getargs(x, y, s)                                                                           \
    unsigned char argbuf[MAKEARGS_BUFSIZE(y)];                                                     \
    unsigned char *argv[(y) + 1];                                                                  \
    int argc;                                                                                      \
    makeargs_sized(x, y, argbuf, sizeof(argbuf), argv, &argc, s)

// ---- hooks into later parts of the interpreter ----
int FindSubFun(unsigned char *p, int type); // index into subfun, or -1
// Whether a SUB or a FUNCTION has the name at p, which is `name` (len letters, in capitals).
bool SubFunNamed(unsigned char *p, const char *name, int len);
void DefinedSubFun(int isfun, unsigned char *cmd, int index, double *fa, int64_t *i64a,
                   unsigned char **sa, int *typ);
void PrepareProgram(int ErrAbort);
void check_interrupt();
// Raised by whatever gives the engine's dispatch point something to do after a statement (Ctrl-C,
// the sound's end or refill, touch, the GUI, an armed interrupt), after it sets its own flag: a
// statement after which nothing is wanted costs the engine one test. The engine lowers it and
// raises it again while any of those flags is still set.
extern volatile int PollWanted;
inline void WantPoll() { PollWanted = 1; }
void llist(unsigned char *b, unsigned char *p); // one stored line back into text
void ClearRuntime();
// graphics: the BLIT buffers die with the heap; fonts come and go with the program
void ClearBlitBuffers();
void ClearGuiControls(); // the GUI controls live on the heap too
void InstallProgramFonts();
extern int DefaultType;
// sound: refills and releases in the foreground (CheckAbort's turn); every sound stopped before
// a program reset takes the heap
void audio_poll();
void CloseAllAudio();

// ---- expressions and operators ----
extern double farg1, farg2, fret;
extern int64_t iarg1, iarg2, iret;
extern unsigned char *sarg1, *sarg2, *sret;
extern unsigned char *ep; // a bracketed function's argument text
constexpr int E_NOERROR = 1; // evaluate: do not check what follows the expression
unsigned char *evaluate(unsigned char *p, double *fa, int64_t *ia, unsigned char **sa, int *ta, int flags);
void *DoExpression(unsigned char *p, int *t);
// flags as evaluate's: E_NOERROR for text known to end where the expression does
double getnumber(unsigned char *p, int flags = 0);
int64_t getinteger(unsigned char *p, int flags = 0);
int getint(unsigned char *p, int min, int max);
unsigned char *getstring(unsigned char *p);
// A value as the evaluator carries it; t says which field holds it.
struct s_value {
    double f;
    int64_t i;
    unsigned char *s;
    int t;
};
// The expression at p in program memory evaluated from its decoded form, when it has one whose
// text ends (blanks skipped) exactly at stop: what evaluate would compute for a copy of the text
// up to stop. False, with nothing evaluated, otherwise. The caller keeps the decoded form for
// that position in `kept` (null at first); it is looked for again only when the kept one is not
// the position's any more.
//
// What is kept is the expression's record: it is still p's while its generation is DecodeGen
// (the records forgotten since bump it) and its position p (a slot given to another position
// holds that one's). The test is in line; the walk and the look-up are not.
struct DecodedRecord {
    const unsigned char *pos;
    unsigned char *end;        // where the text path's reading ends
    const unsigned char *stop; // and the text after it and its spaces
    uint32_t gen;              // DecodeGen when made
    int32_t root;              // -1: text that stays on the text path
};
extern uint32_t DecodeGen; // 0 until the records are first cleared
void WalkDecoded(const DecodedRecord *d, s_value &v);
bool EvaluateDecodedFind(unsigned char *p, const unsigned char *stop, const void *&kept, s_value &v);
bool EvaluateToEndFind(unsigned char *p, const void *&kept, s_value &v);
inline bool KeptRecordHolds(const void *kept, const unsigned char *p) {
    const DecodedRecord *d = (const DecodedRecord *)kept;
    return d && d->pos == p && d->gen == DecodeGen && d->root >= 0;
}
inline bool EvaluateDecodedKept(unsigned char *p, const unsigned char *stop, const void *&kept, s_value &v) {
    if (!KeptRecordHolds(kept, p)) return EvaluateDecodedFind(p, stop, kept, v);
    WalkDecoded((const DecodedRecord *)kept, v);
    return true;
}
// The same for an expression that ends its statement (blanks after it, then the statement's end
// or a comment).
inline bool EvaluateToEndKept(unsigned char *p, const void *&kept, s_value &v) {
    if (!KeptRecordHolds(kept, p)) return EvaluateToEndFind(p, kept, v);
    WalkDecoded((const DecodedRecord *)kept, v);
    return true;
}
// A decoded expression of numbers worked out by its types (see Expressions.cpp): its root and the
// root's own evaluation, which hold while the table's epoch, the level, the default type and the
// decoded forms' generation are what they were when it was found.
using TypedF = double (*)(const void *);
using TypedI = int64_t (*)(const void *);
struct TypedNumber {
    const void *node;
    union {
        TypedF f; // type T_NBR
        TypedI i; // type T_INT
    };
    uint8_t type;
    uint8_t place;  // a variable alone: its place in that frame, plus 1
    uint32_t shape; // of the frame its variables were all in (see FrameShape), or 0
};
// 1, with t, when the kept record of the expression at p is worked out by its types now (a number
// written out always is); 0 when it is not (or not yet); -1 when it never is. Worked out by its
// types, an expression neither makes a variable nor takes memory (it may raise an error).
int TypedNumberOf(const void *kept, const unsigned char *p, TypedNumber &t);
// Whether TypedNumberOf would give 1 now, t aside.
bool DecodedTypedNow(const void *kept, const unsigned char *p);
// Whether t, found before, is still what the expression's record works out, for the table as it
// is: a typed number whose variables were all in the level's frame holds in another call whose
// frame has the same shape, its sites then made those of this frame (see FrameShape). The caller
// has found that the key it kept with t does not hold.
bool TypedNumberHolds(const TypedNumber &t);
// Where the decoded expression at p in program memory ends, blanks after it skipped; null when
// it is not decoded. Nothing is evaluated.
const unsigned char *DecodedEnd(unsigned char *p);
// The element reference at p in program memory, up to the assignment's '=' at eq: its address as
// findvar(p, 0) gives it (VarIndex with it) from its decoded form, or null when it has none and
// findvar is to look. node and gen are the caller's to keep for the site (gen 0 at first): the
// decoded form, or that there is none, for as long as the decoded forms are kept.
void *DecodedElement(unsigned char *p, const unsigned char *eq, int32_t &node, uint32_t &gen);
// Where the text at p was copied from in program memory, as far as known: p itself in program
// memory, or what HintCopy was told; null otherwise.
const unsigned char *HintedSource(const unsigned char *p);
// The text at copy was copied from from (null: unknown). An expression evaluated at copy may then
// be taken from the decoded program text, when the bytes still agree.
void HintCopy(const unsigned char *copy, const unsigned char *from);
// v = v op r for a binary operator byte, with the evaluator's conversions and messages.
void ApplyOperator(s_value &v, uint8_t op, s_value r);

// ---- variable table ----
constexpr int MAXDIM = 8;
constexpr uint8_t T_PTR = 0x08;     // a reference: the value is the address of another's storage
constexpr uint8_t T_IMPLIED = 0x10; // the type was given explicitly
constexpr uint8_t T_CONST = 0x20;
// findvar request flags (the low three bits carry a type)
constexpr int V_NOFIND_ERR = 0x200;  // must exist
constexpr int V_FIND = 0x400;        // find only: null when missing
constexpr int V_DIM_VAR = 0x800;     // declare
constexpr int V_LOCAL = 0x1000;      // declare a local at the current level
constexpr int V_EMPTY_OK = 0x2000;   // empty brackets mean the whole array
constexpr int V_NOSUBFUN_CHK = 0x4000; // do not check for a sub/fun of the same name

struct s_vartbl {
    char name[MAXVARLEN]; // capitals, no suffix; NUL-terminated when shorter than 32
    uint8_t type;
    uint8_t level;
    int16_t dims[MAXDIM];
    uint8_t size;
    uint8_t pad[5];
    union {
        double f;
        int64_t i;
        unsigned char *s; // a string's, an array's or a reference's storage
    } val;
};
static_assert(sizeof(s_vartbl) == 64);

extern int varcnt;
extern int VarIndex;
// Bumps the epoch of the variable look-up cache: whatever changes the table's layout calls it,
// and so do a change of the default type (OPTION DEFAULT) and of the decoded forms' generation,
// so that an epoch that still holds says that neither has changed either.
void TableChanged();
extern uint32_t VarEpoch;
// An operand naming a scalar, at a site of program memory that resolved before and is still
// valid (null otherwise): the value's address, and in skip the text the operand takes, which
// NoteSite recorded the first time.
void *FindVarSite(unsigned char *p, int &skip);
void NoteSite(unsigned char *p, unsigned char *end);
extern int OptionBase;
extern int OptionExplicit;
extern int DimUsed;
inline s_vartbl *vars() { return (s_vartbl *)vartbl; }
void *findvar(unsigned char *p, int action);

// The slot for text position p in a table of N kept positions (N a power of two): a
// multiplicative hash of the address, so that statements a fixed stride apart (lines of one
// shape) spread over the table instead of meeting in a few of its slots.
template <size_t N> inline uint32_t PositionSlot(const void *p) {
    static_assert(N >= 2 && (N & (N - 1)) == 0);
    return ((uint32_t)(uintptr_t)p * 2654435761u) >> (32 - std::countr_zero(N));
}

// Three tables of kept positions live in the decoder's memory (BOARD_DECODE_RAM: on the chip the
// D2 SRAM, not the DTCM of the firmware's data and stack): the engine's ways from statement to
// statement, the LET sites and the IF splits. This is the room they take there, entries of at
// most so many bytes; the decoder's pool has the rest.
constexpr size_t STATEMENT_WAYS = 512, STATEMENT_WAY_BYTES = 8 * sizeof(void *);
constexpr size_t LET_SITES = 256, LET_SITE_BYTES = 8 * sizeof(void *) + 48;
constexpr size_t IF_SPLITS = 256, IF_SPLIT_BYTES = 14 * sizeof(void *) + 12;
constexpr size_t KEPT_TABLES_RAM =
    STATEMENT_WAYS * STATEMENT_WAY_BYTES + LET_SITES * LET_SITE_BYTES + IF_SPLITS * IF_SPLIT_BYTES;
// The bracketed subscripts at p (at the "(") when they are a list of plain expressions, which the
// look-up evaluates in place: the ")" that ends them, and in count how many there are; null for
// any other list.
unsigned char *PlainSubscripts(unsigned char *p, int &count);
// findvar(p, 0) for an element whose n subscripts the caller has evaluated as the look-up would
// (v, and bad when one of them was a string); after: the text after the ")".
void *FindElement(unsigned char *p, const int64_t *v, int n, bool bad, unsigned char *after);

// A site that resolved to a scalar of its own subroutine level (a parameter, a LOCAL, a FUNCTION's
// result) keeps the entry's index, its type byte and LocalName of its name. A new call of the
// routine binds new entries (VarEpoch moves), in the same slots or, one level deeper in a
// recursion, in slots near the top of the table. A live entry of the current level that is a
// scalar of that type and name is the one findvar's scan would give (a name has one entry at
// each level and the level's own come first), so LocalSlot looks for it at the kept index and
// among the few entries at the top, and the site resolves without a look at its text; -1 when
// it is not there (findvar then decides).
inline uint64_t LocalName(const s_vartbl &e) {
    uint64_t n;
    memcpy(&n, e.name, sizeof n);
    return e.name[7] == 0 ? n : 0; // names of up to seven letters only: the eight bytes hold all of it
}
int LocalSlot(int index, uint8_t type, uint64_t name);
// A routine's frame: the entries a planned call has just made for its level (parameters, then a
// FUNCTION's result), the level's only ones, at the table's top, numeric scalars. Calls of one
// definition whose frames have the same types make entries of the same names and types in the
// same order: a shape (a number given to the definition and those types) says so. While a
// level's entries are its frame's, unchanged (any creation or clearing at the level sets its
// shape to 0), the entry at FrameBase + k of a level of one shape is the one findvar finds for
// the name that was at that place in any other frame of the shape, at any depth.
extern uint32_t FrameShape[256]; // by level; 0: no frame
extern int16_t FrameBase[256];
extern uint8_t FrameCount[256];
// The current level's frame of count entries (the last ones of the table) noted, with its shape.
void NoteFrame(int count, uint32_t shape);
// The place of table entry index in the current level's frame, plus 1; 0 when it is not in one.
inline uint8_t FramePlace(int index) {
    int off = index - FrameBase[LocalIndex];
    return FrameShape[LocalIndex] && off >= 0 && off < FrameCount[LocalIndex] ? (uint8_t)(off + 1) : 0;
}
// The table entry at a place (FramePlace's, not 0) of the current level's frame.
inline int FrameEntry(uint8_t place) { return FrameBase[LocalIndex] + place - 1; }
// A name read ahead of its declaration: capitals, no suffix (zeros after it), and the suffix's
// type or 0. Read only for a plain name of up to 15 letters with nothing after it (spaces aside).
struct PlainName {
    char name[16];
    uint8_t len, suffix;
};
bool ReadPlainName(const unsigned char *p, PlainName &n);
// findvar(text, action) for the declaration of a local (V_LOCAL and V_DIM_VAR) named n, which is
// the name written at text: the same checks, errors and entry, without reading the text again.
// known: the caller knows the declaration to have been made before from the same text without
// error, with the level's entries then what they are now, so that no entry of the level and no
// SUB or FUNCTION has the name: only what depends on the table and the options now is looked at.
void *DeclareLocal(const PlainName &n, unsigned char *text, int action, bool known = false);
// OPTION DEFAULT's type set; the variable epoch moves with it (see TableChanged).
void SetDefaultType(int type);
// The type a declaration of n with that request would give it now (T_NOTYPE: none).
int DeclaredType(const PlainName &n, int action);
// Clears the variables of the given subroutine level and above (0: all), and the loops of those
// levels.
void ClearVarsFrom(int level);
extern int TopLevel; // no entry of the table has a higher level
inline void ClearVars(int level);
// ERASE has just cleared entry index, which had that level: the table's counts, and varcnt when
// it was the last entry.
void EntryErased(int index, int level);
void ClearProgram();

// ---- loop and call stacks ----
constexpr int MAXFORLOOPS = 10;
constexpr int MAXDOLOOPS = 10;
constexpr int MAXGOSUB = 50;
struct s_forstack {
    unsigned char *forptr;  // just after the FOR statement
    unsigned char *nextptr; // the command byte of the matching NEXT
    void *var;              // the loop variable's value
    uint8_t vartype;
    uint8_t level;
    union { double f; int64_t i; } tovalue, stepvalue;
};
struct s_dostack {
    unsigned char *evalptr; // the condition after WHILE, or null
    unsigned char *loopptr; // the command byte of the matching LOOP or WEND
    unsigned char *doptr;   // the end of the DO or WHILE statement
    uint8_t level;
};
extern s_forstack forstack[MAXFORLOOPS + 1];
extern int forindex;
extern s_dostack dostack[MAXDOLOOPS];
extern int doindex;
// Whether no FOR or DO loop of the level or a deeper one is running.
inline bool NoLoopsFrom(int level) {
    bool loops = false;
    for (int i = 0; i < forindex; i++) loops |= forstack[i].level >= level;
    for (int i = 0; i < doindex; i++) loops |= dostack[i].level >= level;
    return !loops;
}
// A GOSUB's or a RETURN's usual case is seen here: no entry at these levels, nothing free at the
// top of the table, no loop of these levels: nothing to clear.
inline void ClearVars(int level) {
    if (kCaches && level > TopLevel && (varcnt == 0 || vars()[varcnt - 1].type != 0) && NoLoopsFrom(level)) return;
    ClearVarsFrom(level);
}
extern unsigned char *gosubstack[MAXGOSUB];
extern unsigned char *errorstack[MAXGOSUB];
extern int gosubindex;
// Frames on the GOSUB stack when the current prompt line began (0 after ClearRuntime), and
// whether that line resumed a stopped program with CONTINUE. A stop in any other line makes the
// older frames unreachable: the prompt drops them (DropFramesBelow).
extern int PromptFrames;
extern int ProgramResumed;
void DropFramesBelow(int base);

// ---- DATA ----
extern unsigned char *NextDataLine;
extern int NextData;

// ---- assignment helpers shared by declarations, parameters and CFUNCTION ----
unsigned char *CheckIfTypeSpecified(unsigned char *p, int *type, int AllowDefaultType);
unsigned char *SetValue(unsigned char *p, int t, void *v);

// ---- SUB, FUNCTION, CSUB and CFUNCTION definitions ----
constexpr int MAXSUBFUN = 100;
extern unsigned char *subfun[MAXSUBFUN]; // the command byte of each definition; null ends the list
extern unsigned char *CFunctionFlash;    // the CFunction area behind the program
extern unsigned char *CFunctionLibrary;  // and behind the library image, or null
int PrepareProgramExt(unsigned char *p, int i, unsigned char **CFunPtr, int ErrAbort);
// call frames on the GOSUB stack, shared by GOSUB, SUB and FUNCTION calls
void PushFrame(unsigned char *ret, unsigned char *line, int level);
int FrameLevel(int i); // the level frame i was entered at
// Frames returning into [from, to) return to `ret` instead (a typed line that is gone).
void RetargetFrames(const unsigned char *from, const unsigned char *to, unsigned char *ret);

// ---- cached program positions (core/Engine.cpp) ----
// The engine keeps what it looked up in program memory (line numbers) while the program cannot
// have changed. ClearRuntime calls this; code that rewrites program memory by any other way than
// the program commands (which all clear the runtime) must call it too.
void ForgetProgramPositions();
// Only the engine's kept ways from statement to statement (TRACE ON: they pass lines unshown).
void ForgetStatementWays();
// The decoded expressions (core/Expressions.cpp), which ForgetProgramPositions forgets.
void ForgetDecoded();
