// Tokenise.cpp - turns a line of text into tokenised form: keywords become single bytes.
#include "core/Ostrel.h"

#include <cstring>

// Rewrites the zero-terminated line in inpbuf as bytes in tknbuf: an optional line header, then
// statements separated by 0 and closed by three zeros. InitBasic has to run first, because the
// keyword lookups and the tokeniser's indexes take their bounds from the table sizes it sets.
// Commands and tokens are both numbered from C_BASETOKEN, so a byte's meaning depends on whether
// it stands at the start of a statement, and tokenise tracks that position as it goes. One shared
// walk finds the end of a variable reference for both skipvar and findvarend.
int CommandTableSize, TokenTableSize;
uint8_t tokenTHEN, tokenELSE, tokenGOTO, tokenEQUAL, tokenTO, tokenSTEP, tokenWHILE, tokenUNTIL,
    tokenGOSUB, tokenAS, tokenFOR;
uint8_t cmdIF, cmdENDIF, cmdEND_IF, cmdELSEIF, cmdELSE_IF, cmdELSE, cmdSELECT_CASE, cmdCASE,
    cmdCASE_ELSE, cmdEND_SELECT, cmdSUB, cmdFUN, cmdCFUN, cmdCSUB, cmdIRET;

static uint8_t cmdREM;

unsigned char inpbuf[INPBUF_SIZE];
unsigned char tknbuf[TKNBUF_SIZE];

// A name character as the keyword boundary rule sees it.
static inline bool isboundarychar(int c) { return isnamechar(c); }
// Type suffixes count here as well, so a keyword or name ending in "$" is treated like one ending
// in a letter.
static inline bool endsinnamechar(int c) {
    return isnamechar(c) || c == '!' || c == '$' || c == '%';
}

// Matches keyword `kw` against text at p ignoring case. A space in the keyword matches one or
// more spaces; spaces are skipped before a "(" of the keyword. Returns the text position after
// the match, or null.
static const unsigned char *matchkeyword(const char *kw, const unsigned char *p) {
    // "End If" matches "END   if" but not "ENDIF", since a keyword's space needs at least one
    // space in the text. The terminating 0 of the text equals no keyword character, so the match
    // cannot run past the end.
    for (; *kw; kw++) {
        if (*kw == ' ') {
            if (*p != ' ') return nullptr;
            while (*p == ' ') p++;
            continue;
        }
        if (*kw == '(')
            while (*p == ' ') p++;
        if (toupperc(*p) != toupperc((unsigned char)*kw)) return nullptr;
        p++;
    }
    return p;
}

// The rows of each table by the first character of their keyword (in capitals), in table order,
// so a keyword search looks only at the rows that can match. Text is matched at a non-space
// character, and every keyword's first character must equal it (a "(" included).
struct KeywordIndex {
    // The extra element lets start[c + 1] close the range even for c = 255.
    uint16_t start[257]; // rows for first character c: row[start[c]] to row[start[c + 1] - 1]
    uint8_t row[256];
    int size; // the table size it was built for
};
static KeywordIndex CommandIndex, TokenIndex;

// A counting sort. With two keywords in A and three in B, start is 0 for A, 2 for B and 5 for C.
// The last table row is left out, as in lookup.
static void BuildIndex(KeywordIndex &x, const s_tokentbl *tbl, int size) {
    // rows counted by first character, then placed: one pass over the table each
    uint16_t count[256] = {}, next[256];
    for (int i = 0; i < size - 1; i++) count[toupperc((unsigned char)tbl[i].name[0])]++;
    int n = 0;
    for (int c = 0; c < 256; c++) {
        x.start[c] = next[c] = (uint16_t)n;
        n += count[c];
    }
    x.start[256] = (uint16_t)n;
    // Going through i in ascending order keeps table order within each letter. The token search
    // takes its first match and the command search breaks ties by it, so the order matters.
    for (int i = 0; i < size - 1; i++) x.row[next[toupperc((unsigned char)tbl[i].name[0])]++] = (uint8_t)i;
    x.size = size;
}

// Returns the byte value for an exact keyword, so row 3 gives C_BASETOKEN + 3. A name missing from
// the table ends in error, as there is no value to return.
static int lookup(const s_tokentbl *tbl, int size, const char *n) {
    for (int i = 0; i < size - 1; i++)
        if (str_equal((const unsigned char *)tbl[i].name, (const unsigned char *)n))
            return C_BASETOKEN + i;
    error("Internal fault (sorry)");
}

int GetCommandValue(const char *n) { return lookup(commandtbl, CommandTableSize, n); }
int GetTokenValue(const char *n) { return lookup(tokentbl, TokenTableSize, n); }

void InitBasic() {
    // Sizes include the final row that searches skip: 115 commands and 113 tokens can be found.
    // They must be set before the lookups below, which would otherwise search nothing and fail.
    CommandTableSize = 116;
    TokenTableSize = 114;
    SetDefaultType(T_NBR);
    ClearRuntime();
    StartEditPoint = nullptr;
    StartEditChar = 0;
    TraceOn = 0;
    tokenTHEN = GetTokenValue("Then");
    tokenELSE = GetTokenValue("Else");
    tokenGOTO = GetTokenValue("GoTo");
    tokenEQUAL = GetTokenValue("=");
    tokenTO = GetTokenValue("To");
    tokenSTEP = GetTokenValue("Step");
    tokenWHILE = GetTokenValue("While");
    tokenUNTIL = GetTokenValue("Until");
    tokenGOSUB = GetTokenValue("GoSub");
    tokenAS = GetTokenValue("As");
    tokenFOR = GetTokenValue("For");
    cmdIF = GetCommandValue("If");
    cmdENDIF = GetCommandValue("EndIf");
    // The joined and spaced spellings are separate rows with separate bytes, so code testing for
    // one must test for the other too.
    cmdEND_IF = GetCommandValue("End If");
    cmdELSEIF = GetCommandValue("ElseIf");
    cmdELSE_IF = GetCommandValue("Else If");
    cmdELSE = GetCommandValue("Else");
    cmdSELECT_CASE = GetCommandValue("Select Case");
    cmdCASE = GetCommandValue("Case");
    cmdCASE_ELSE = GetCommandValue("Case Else");
    cmdEND_SELECT = GetCommandValue("End Select");
    cmdSUB = GetCommandValue("Sub");
    cmdFUN = GetCommandValue("Function");
    cmdCFUN = GetCommandValue("CFunction");
    cmdCSUB = GetCommandValue("CSub");
    cmdIRET = GetCommandValue("IReturn");
    cmdREM = GetCommandValue("Rem");
}

// skipvar's walk: the end it finds, and in *fault the error it reports there (null: none).
[[gnu::always_inline]] static inline unsigned char *varend(unsigned char *p, const char **fault) {
    unsigned char *pp = p;
    *fault = nullptr;
    while (*p == ' ') p++;
    // With no name here the result is the starting position, before any spaces, and no fault is
    // set.
    if (!isnamestart(*p)) return pp;
    while (isnamechar(*p)) p++;
    if (*p == '$' || *p == '%' || *p == '!') p++;
    if (p - pp > MAXVARLEN) {
        *fault = "Variable name too long";
        return p;
    }
    // Kept so that a scalar ends right after its name: for "A  + 1" the spaces are looked past for
    // a "(" but not included.
    unsigned char *name_end = p;
    while (*p == ' ') p++;
    if (*p != '(') return name_end;
    p++;
    if (p - pp > MAXVARLEN) {
        *fault = "Variable name too long";
        return p;
    }
    // Starts at 1 for the bracket just passed. In "A(B(1)+2)" it goes 1, 2, 1, 0, and the result
    // is the position after the last bracket.
    int level = 1;
    bool instr = false;
    for (;; p++) {
        if (*p == 0) {
            *fault = "Expected closing bracket";
            return p;
        }
        if (*p == '"') instr = !instr;
        if (instr) continue;
        // A function token stands for its keyword and the "(" in it, so it opens a level although
        // no bracket character is present.
        if (*p == '(' || isfuntoken(*p)) level++;
        if (*p == ')' && --level == 0) return p + 1;
    }
}

// With noerror set, a fault is dropped and the caller gets the place where the walk stopped.
unsigned char *skipvar(unsigned char *p, int noerror) {
    const char *fault;
    unsigned char *end = varend(p, &fault);
    if (fault && !noerror) error(fault);
    return end;
}

unsigned char *findvarend(unsigned char *p) {
    const char *fault;
    unsigned char *end = varend(p, &fault);
    return fault ? nullptr : end;
}

void tokenise(int console) {
    // The index starts zeroed with size 0, so the first call builds it. Only the size is compared:
    // changing keywords without changing the size does not trigger a rebuild.
    if (CommandIndex.size != CommandTableSize) BuildIndex(CommandIndex, commandtbl, CommandTableSize);
    if (TokenIndex.size != TokenTableSize) BuildIndex(TokenIndex, tokentbl, TokenTableSize);
    unsigned char *p = inpbuf, *op = tknbuf;
    // the output never outgrows TKNBUF_SIZE: see its definition
    for (unsigned char *q = inpbuf; *q; q++) {
        *q &= 0x7F;
        // Text is now within 0x20 to 0x7E. A byte 0x80, masked to 0, becomes a space here and so
        // does not cut the line short.
        if (*q < 0x20 || *q == 0x7F) *q = ' ';
    }

    // line number: eight hexadecimal digits are data, not a number
    unsigned char *q = p;
    while (*q == ' ') q++;
    bool allhex = true;
    for (int i = 0; i < 8; i++) {
        int c = q[i];
        // A short line stops this test at its terminating 0, so nothing beyond it is read.
        if (!(isdigitc(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            allhex = false;
            break;
        }
    }
    if (!allhex && isdigitc(*q)) {
        uint64_t n = 0;
        while (isdigitc(*q)) {
            // Stops growing at six digits, so a long run of digits cannot overflow: "1234567"
            // leaves n at 123456. The remaining digits are still consumed.
            if (n < 100000) n = n * 10 + (*q - '0');
            q++;
        }
        if (n < 1 || n > MAXLINENBR) n = NOLINENBR;
        *op++ = T_NEWLINE;
        *op++ = (unsigned char)(n >> 8);
        *op++ = (unsigned char)(n & 0xFF);
        p = q;
    } else if (!console) {
        *op++ = T_NEWLINE;
        *op++ = (unsigned char)(NOLINENBR >> 8);
        *op++ = (unsigned char)(NOLINENBR & 0xFF);
    }

    // firstnonwhite means the next item starts a statement and is looked up among the commands;
    // otherwise the tokens are searched. labelvalid is cleared once a label, keyword or name has
    // been written, so a label cannot follow one.
    bool firstnonwhite = true, labelvalid = true;
    while (*p) {
        if (*p == ' ') {
            *op++ = *p++;
            continue;
        }
        // Strings are copied untouched, so keywords and colons inside them survive. An unclosed
        // one gains its closing quote.
        if (*p == '"') {
            do *op++ = *p++;
            while (*p && *p != '"');
            *op++ = '"';
            if (*p == '"') p++;
            continue;
        }
        if (*p == '\'') {
            while (*p) *op++ = *p++;
            break;
        }
        if (*p == ':') {
            *op++ = 0;
            p++;
            // A space goes between the zeros of adjacent colons, so "::" gives 0, space, 0 and an
            // empty statement does not look like the run of zeros that ends the line.
            while (*p == ':') {
                *op++ = ' ';
                *op++ = 0;
                p++;
            }
            firstnonwhite = true;
            continue;
        }
        if (isdigitc(*p) || *p == '.') {
            while (isdigitc(*p) || *p == '.' || *p == 'E' || *p == 'e') {
                // The sign is copied along with the E; left to the main loop, the "-" in "1E-5"
                // would be looked up as an operator.
                if ((*p == 'E' || *p == 'e') && (p[1] == '+' || p[1] == '-')) *op++ = *p++;
                *op++ = *p++;
            }
            firstnonwhite = false;
            continue;
        }
        if (firstnonwhite) {
            if (*p == '?') {
                *op++ = (unsigned char)GetCommandValue("Print");
                p++;
                firstnonwhite = labelvalid = false;
                continue;
            }
            // the longest statement keyword wins; on equal length the earlier row
            int best = -1;
            size_t bestlen = 0;
            const unsigned char *bestend = nullptr;
            int first = toupperc(*p);
            for (int k = CommandIndex.start[first]; k < CommandIndex.start[first + 1]; k++) {
                int i = CommandIndex.row[k];
                const char *kw = commandtbl[i].name;
                const unsigned char *e = matchkeyword(kw, p);
                if (!e) continue;
                // Length is that of the table spelling, not of the text matched, so extra spaces
                // don't count. For "Else   If", "Else If" scores 7 and beats "Else" with 4.
                size_t kl = strlen(kw);
                // The boundary test keeps "If" from matching the start of "Iffy". A function-type
                // keyword ending in "(" is exempt, since a name may follow the bracket directly.
                bool ok = (kw[kl - 1] == '(' && (commandtbl[i].type & T_FUN)) || !isboundarychar(*e);
                if (ok && kl > bestlen) {
                    best = i;
                    bestlen = kl;
                    bestend = e;
                }
            }
            if (best >= 0) {
                *op++ = (unsigned char)(C_BASETOKEN + best);
                p = (unsigned char *)bestend;
                firstnonwhite = labelvalid = false;
                if (C_BASETOKEN + best == cmdREM) { // the rest of the line is the comment
                    while (*p) *op++ = *p++;
                    break;
                }
                continue;
            }
            if (labelvalid && isnamestart(*p)) {
                unsigned char *e = p;
                while (isnamechar(*e)) e++;
                // "Start:" becomes T_LABEL, 5 and the five letters. firstnonwhite stays true, so a
                // command may follow on the same line. Keywords were tried first, so "Print:" is a
                // command.
                if (*e == ':' && e - p <= MAXVARLEN) {
                    *op++ = T_LABEL;
                    *op++ = (unsigned char)(e - p);
                    while (p < e) *op++ = *p++;
                    p++; // the colon
                    labelvalid = false;
                    continue;
                }
            }
            if (isnamestart(*p)) {
                // Looks past suffix and subscripts for the "=", so "A(1) = 5" gets a Let byte in
                // front. Only the name is copied below; the rest goes through the main loop.
                unsigned char *e = skipvar(p, 1);
                while (*e == ' ') e++;
                if (*e == '=') *op++ = (unsigned char)GetCommandValue("Let");
                while (isnamechar(*p)) *op++ = *p++;
                firstnonwhite = labelvalid = false;
                continue;
            }
        } else {
            int found = -1;
            const unsigned char *fend = nullptr;
            int first = toupperc(*p);
            for (int k = TokenIndex.start[first]; k < TokenIndex.start[first + 1]; k++) {
                int i = TokenIndex.row[k];
                const char *kw = tokentbl[i].name;
                const unsigned char *e = matchkeyword(kw, p);
                if (!e) continue;
                // Keeps "To" from matching in "Total", while "=" may be followed directly by a
                // name.
                if (endsinnamechar((unsigned char)kw[strlen(kw) - 1]) && isboundarychar(*e)) continue;
                found = i;
                fend = e;
                // The first match wins here, not the longest, so a token that begins with another
                // token's text has to come earlier in the table.
                break;
            }
            if (found >= 0) {
                unsigned char b = (unsigned char)(C_BASETOKEN + found);
                *op++ = b;
                p = (unsigned char *)fend;
                // A statement may follow THEN or ELSE, so the next word is looked up as a command.
                firstnonwhite = (b == tokenTHEN || b == tokenELSE);
                continue;
            }
            // Copying the whole name at once keeps keywords inside it, such as the "To" in
            // "Stop1To", from being found.
            if (isnamestart(*p)) {
                while (isnamechar(*p)) *op++ = *p++;
                firstnonwhite = labelvalid = false;
                continue;
            }
        }
        if (*p == '(') {
            // Spaces between a name and its bracket are dropped, so "A$ (1)" is stored as "A$(1)".
            // After other characters, such as a comma, they stay.
            unsigned char *b = op;
            while (b > tknbuf && b[-1] == ' ') b--;
            if (b < op && b > tknbuf && (endsinnamechar(b[-1]))) op = b;
        }
        *op++ = *p++;
        firstnonwhite = labelvalid = false;
    }
    // trailing spaces go, but never the first three bytes (a header's number may be 0x20)
    while (op > tknbuf + 3 && op[-1] == ' ') op--;
    *op++ = 0;
    *op++ = 0;
    *op++ = 0;
}
