// SpeechRules.cpp - English spelling to phoneme codes: a list of common words whose spelling
// misleads, numbers read as words, and context rules for each letter.
//
// A rule is (left context, letters, right context, codes): where the letters stand at the
// current place with the contexts around them, they are replaced by the codes; the first rule
// of the letter that matches wins, the last rule of each letter matches always. Contexts:
// letters stand for themselves, and
//   $  a word boundary           #  one or more vowels        :  zero or more consonants
//   ^  one consonant             +  E, I or Y                 %  an ending: E ES ED ER ING ELY
// The left context is read backwards from the letters.
#include "audio/Speech.h"

#include <cstring>

namespace {

// Only the first letter of match is tied to the current place, and the scan covers the whole
// table, so the grouping by letter is for the reader; what counts is the order among rules that
// start with the same letter. An empty out makes the letters silent.
struct Rule {
    const char *left, *match, *right, *out;
};

// Words spelling rules get wrong, by the codes as they sound.
struct Known {
    // word is compared whole, so it must be spelled as TextToPhonemes hands it over: capitals
    // only, with apostrophes already removed.
    const char *word, *out;
};
// Codes puts "-" only in front of a string, not within it, so each entry here must already read
// correctly when Parse takes the longest code at each place: "ZEEROH" splits into Z EE R OH.
const Known kWords[] = {
    {"A", "@"},          {"THE", "DH@"},      {"OF", "UHV"},       {"TO", "TOO"},
    {"DO", "DOO"},       {"WHO", "HOO"},      {"YOU", "YOO"},      {"YOUR", "YAWR"},
    {"ARE", "AHR"},      {"WAS", "WUHZ"},     {"IS", "IZ"},        {"HIS", "HIZ"},
    {"HAS", "HAZ"},      {"AS", "AZ"},        {"ONE", "WUHN"},     {"TWO", "TOO"},
    {"FOUR", "FAWR"},    {"ZERO", "ZEEROH"},  {"THERE", "DHER"},   {"WHERE", "WER"},
    {"THEY", "DHAY"},    {"THEIR", "DHER"},   {"WHAT", "WUHT"},    {"BEEN", "BIN"},
    {"SAID", "SED"},     {"SAYS", "SEZ"},     {"SOME", "SUHM"},    {"COME", "KUHM"},
    {"DONE", "DUHN"},    {"GONE", "GAWN"},    {"LOVE", "LUHV"},    {"GIVE", "GIV"},
    {"LIVE", "LIV"},     {"HAVE", "HAV"},     {"GET", "GET"},      {"GIRL", "GERL"},
    {"HOW", "HOU"},      {"NOW", "NOU"},      {"COW", "KOU"},      {"MANY", "MENEE"},
    {"ANY", "ENEE"},     {"ONLY", "OHNLEE"},  {"VERY", "VEREE"},   {"THIS", "DHIS"},
    {"THAT", "DHAT"},    {"THEN", "DHEN"},    {"THEM", "DHEM"},    {"THESE", "DHEEZ"},
    {"THOSE", "DHOHZ"},  {"THAN", "DHAN"},    {"THOUGH", "DHOH"},  {"THROUGH", "THROO"},
    {"WERE", "WER"},     {"EYE", "IE"},       {"OH", "OH"},        {"OK", "OHKAY"},
    {"BASIC", "BAYSIK"}, {"COMPUTER", "K@MPYOOTER"},               {"WATER", "WAWTER"},
    {"PEOPLE", "PEEP@L"}, {"EVERY", "EVREE"}, {"AGAIN", "@GEN"},   {"BECAUSE", "BEEKAWZ"},
    {"OTHER", "UHDHER"}, {"PUT", "PUUT"},     {"FULL", "FUUL"},    {"BREAD", "BRED"},
    {"HEAD", "HED"},     {"DEAD", "DED"},     {"GREAT", "GRAYT"},  {"BROKEN", "BROHK@N"},
    {"HUNDRED", "HUHNDR@D"}, {"THOUSAND", "THOUZ@ND"},
    {"OPEN", "OHP@N"},   {"ALSO", "AWLSOH"},  {"WORLD", "WERLD"},  {"HELLO", "H@LOH"},
};

// Special cases must stand above general ones, since the first fit ends the search. In "NATION"
// the N gives N, the A before TION gives AY, and TION, listed above plain T, gives SH@N:
// "NAYSH@N". In "MAKE" the A sees one consonant and a closing E and becomes AY, and the last E,
// with a vowel and consonants before it, is silent: "MAYK".
const Rule kRules[] = {
    // A
    {"$", "A", "$", "@"},
    {"", "AIR", "", "ER"},
    {"", "AI", "", "AY"},
    {"", "AY", "", "AY"},
    {"", "AU", "", "AW"},
    {"", "AW", "", "AW"},
    {"", "ALL", "", "AWL"},
    {"", "ALK", "", "AWK"},
    {"", "ANGE", "", "AYNJ"},
    {"", "ARE", "$", "ER"},
    {"", "AR", "#", "ER"},
    {"", "AR", "", "AHR"},
    {"W", "A", "", "AH"},
    {"", "A", "TION", "AY"},
    {"", "A", "^%", "AY"},
    {"#:", "A", "$", "@"},
    {"", "A", "", "A"},
    // B
    {"M", "B", "$", ""},
    {"", "BB", "", "B"},
    {"", "B", "", "B"},
    // C
    {"S", "CH", "", "K"},
    {"", "CHR", "", "KR"},
    {"", "CH", "", "CH"},
    {"", "CK", "", "K"},
    {"", "CC", "+", "KS"},
    {"", "CI", "A", "SH"},
    {"", "CI", "O", "SH"},
    {"", "C", "+", "S"},
    {"", "C", "", "K"},
    // D
    {"", "DG", "E", "J"},
    {"", "DD", "", "D"},
    {"", "D", "", "D"},
    // E
    {"#:T", "ED", "$", "@D"},
    {"#:D", "ED", "$", "@D"},
    {"#:", "ED", "$", "D"},
    {"#:S", "ES", "$", "@Z"},
    {"#:Z", "ES", "$", "@Z"},
    {"#:X", "ES", "$", "@Z"},
    {"#:CH", "ES", "$", "@Z"},
    {"#:SH", "ES", "$", "@Z"},
    {"#:", "ES", "$", "Z"},
    {"#:", "E", "$", ""},
    {"$:", "E", "$", "EE"},
    {"", "EAR", "", "EER"},
    {"", "EAU", "", "OH"},
    {"", "EE", "", "EE"},
    {"", "EA", "", "EE"},
    {"", "EIGH", "", "AY"},
    {"", "EI", "", "AY"},
    {"", "EY", "$", "EE"},
    {"", "EY", "", "AY"},
    {"", "EW", "", "OO"},
    {"", "ERE", "$", "EER"},
    {"", "ER", "#", "ER"},
    {"", "ER", "", "ER"},
    {"", "E", "^%", "EE"},
    {"", "E", "", "E"},
    // F
    {"", "FF", "", "F"},
    {"", "F", "", "F"},
    // G
    {"$", "GH", "", "G"},
    {"", "GH", "", ""},
    {"", "GG", "", "G"},
    {"", "G", "E$", "J"},
    {"", "G", "ES$", "J"},
    {"", "G", "Y", "J"},
    {"", "G", "IO", "J"},
    {"", "G", "", "G"},
    // H
    {"", "H", "$", ""},
    {"", "H", "", "H"},
    // I
    {"", "IGH", "", "IE"},
    {"$:", "IE", "$", "IE"},
    {"", "IE", "", "EE"},
    {"", "IRE", "$", "IER"},
    {"", "IR", "", "ER"},
    {"$", "I", "$", "IE"},
    {"", "I", "ND$", "IE"},
    {"", "I", "LD$", "IE"},
    {"", "I", "^%", "IE"},
    {"", "I", "", "I"},
    // J
    {"", "J", "", "J"},
    // K
    {"$", "K", "N", ""},
    {"", "K", "", "K"},
    // L
    {"^", "LE", "$", "@L"},
    {"", "LL", "", "L"},
    {"", "L", "", "L"},
    // M
    {"", "MM", "", "M"},
    {"", "M", "", "M"},
    // N
    {"", "NGE", "", "NJ"},
    {"", "NG", "", "NG"},
    {"", "NK", "", "NGK"},
    {"", "NN", "", "N"},
    {"", "N", "", "N"},
    // O
    {"", "OOK", "", "UUK"},
    {"", "OOD", "$", "UUD"},
    {"", "OOR", "", "AWR"},
    {"", "OO", "", "OO"},
    {"", "OA", "", "OH"},
    {"", "OE", "$", "OH"},
    {"", "OI", "", "OI"},
    {"", "OY", "", "OI"},
    {"", "OUGHT", "", "AWT"},
    {"", "OUGH", "", "OH"},
    {"", "OULD", "", "UUD"},
    {"", "OUR", "", "OUER"},
    {"", "OU", "", "OU"},
    {"", "OW", "$", "OH"},
    {"", "OWN", "", "OUN"},
    {"", "OW", "", "OU"},
    {"W", "OR", "", "ER"},
    {"", "ORE", "$", "AWR"},
    {"", "OR", "", "AWR"},
    {"", "OLD", "", "OHLD"},
    {"", "OTH", "ER", "UHDH"},
    {"", "O", "^%", "OH"},
    {"", "O", "$", "OH"},
    {"", "O", "", "AH"},
    // P
    {"", "PH", "", "F"},
    {"", "PP", "", "P"},
    {"", "P", "", "P"},
    // Q
    {"", "QU", "", "KW"},
    {"", "Q", "", "K"},
    // R
    {"$", "WR", "", "R"},
    {"", "RR", "", "R"},
    {"", "R", "", "R"},
    // S
    {"", "SCH", "", "SK"},
    {"", "SH", "", "SH"},
    {"", "SION", "", "ZH@N"},
    {"", "SURE", "", "SHER"},
    {"", "SS", "", "S"},
    {"#", "S", "#", "Z"},
    {"B", "S", "$", "Z"},
    {"D", "S", "$", "Z"},
    {"G", "S", "$", "Z"},
    {"L", "S", "$", "Z"},
    {"M", "S", "$", "Z"},
    {"N", "S", "$", "Z"},
    {"R", "S", "$", "Z"},
    {"V", "S", "$", "Z"},
    {"E", "S", "$", "Z"},
    {"", "S", "", "S"},
    // T
    {"", "TION", "", "SH@N"},
    {"", "TIAL", "", "SH@L"},
    {"", "TURE", "", "CHER"},
    {"", "TCH", "", "CH"},
    {"", "TH", "", "TH"},
    {"", "TT", "", "T"},
    {"", "T", "", "T"},
    // U
    {"", "UR", "", "ER"},
    {"", "UE", "$", "OO"},
    {"", "UI", "", "OO"},
    {"$", "U", "N", "UH"},
    {"P", "U", "SH", "UU"},
    {"B", "U", "SH", "UU"},
    {"P", "U", "LL", "UU"},
    {"B", "U", "LL", "UU"},
    {"", "U", "^%", "OO"},
    {"", "U", "", "UH"},
    // V
    {"", "V", "", "V"},
    // W
    {"", "WH", "", "W"},
    {"$", "WR", "", "R"},
    {"", "W", "", "W"},
    // X
    {"$", "X", "", "Z"},
    {"", "X", "", "KS"},
    // Y
    {"$", "Y", "#", "Y"},
    {"$:", "Y", "$", "IE"},
    {"", "Y", "$", "EE"},
    {"", "Y", "^%", "IE"},
    {"", "Y", "#", "Y"},
    {"", "Y", "", "I"},
    // Z
    {"", "ZZ", "", "Z"},
    {"", "Z", "", "Z"},
};

// Capitals only: a lower case letter counts as a word boundary here and is passed over by
// TextToPhonemes.
inline bool IsLetter(int c) { return c >= 'A' && c <= 'Z'; }
// The test for 0 matters because strchr also finds the terminator. Without it the boundary would
// count as a vowel, and the loops that skip vowels would run out of the word.
inline bool IsVowel(int c) { return c && strchr("AEIOUY", c) != nullptr; }
// Y is a consonant here and a vowel in IsVowel, so it satisfies both "^" and "#". No test for 0 is
// needed, as IsLetter has already refused it.
inline bool IsCons(int c) { return IsLetter(c) && !strchr("AEIOU", c); }

// The text of one word with a boundary (0) on each side: w[-1] and w[n] are 0.
const char kEndings[][6] = {"E", "ES", "ED", "ER", "ING", "ELY"};

// Walks the context and the text forwards together. Runs are taken greedily and never given back.
// The closing 0 belongs to no class and equals no context letter, so p cannot move past it.
bool RightMatch(const char *ctx, const char *p) {
    for (; *ctx; ctx++) {
        switch (*ctx) {
        // A boundary is tested but not consumed, so p stays where it is.
        case '$':
            if (IsLetter(*p)) return false;
            break;
        case '#':
            if (!IsVowel(*p)) return false;
            while (IsVowel(*p)) p++;
            break;
        case ':':
            while (IsCons(*p)) p++;
            break;
        case '^':
            if (!IsCons(*p)) return false;
            p++;
            break;
        case '+':
            if (*p != 'E' && *p != 'I' && *p != 'Y') return false;
            p++;
            break;
        case '%': {
            bool any = false;
            // The ending must also close the word, which is why trying "E" first does no harm: in
            // "MAKES" the E is followed by the letter S, so "E" is refused and "ES" fits.
            for (const char *e : kEndings) {
                size_t n = strlen(e);
                if (strncmp(p, e, n) == 0 && !IsLetter(p[n])) {
                    p += n;
                    any = true;
                    break;
                }
            }
            if (!any) return false;
            break;
        }
        default:
            if (*p != *ctx) return false;
            p++;
        }
    }
    return true;
}

// p is the last letter before the match (the boundary 0 when there is none).
bool LeftMatch(const char *ctx, const char *p) {
    // The context is written in reading order, so it is taken from its last character while p
    // steps back through the word. For "#:T" before the ED of "WANTED", T matches itself, ":"
    // takes the N and "#" the A. "%" has no case here and would be compared as a plain character.
    for (int i = (int)strlen(ctx) - 1; i >= 0; i--) {
        switch (ctx[i]) {
        case '$':
            if (IsLetter(*p)) return false;
            break;
        case '#':
            if (!IsVowel(*p)) return false;
            while (IsVowel(*p)) p--;
            break;
        // Takes Y as well: before the ED of "PLAYED" it skips the Y, and "#" then finds the A.
        case ':':
            while (IsCons(*p)) p--;
            break;
        case '^':
            if (!IsCons(*p)) return false;
            p--;
            break;
        case '+':
            if (*p != 'E' && *p != 'I' && *p != 'Y') return false;
            p--;
            break;
        default:
            if (*p != ctx[i]) return false;
            p--;
        }
    }
    return true;
}

// Appends to the caller's buffer and remembers an overflow instead of reporting each one, so
// callers can write freely and test full once per token. Given a size of at least 1, n stays below
// size.
struct Out {
    unsigned char *p;
    int n, size;
    bool full;
    void Char(char c) {
        // With size 10 the ninth character is the last accepted. As each write is one byte and n
        // no longer moves once full is set, nothing later can slip in after a dropped character.
        if (n + 2 > size) full = true; // room for the end byte stays
        else p[n++] = (unsigned char)c;
    }
    // Codes, with "-" where the previous code's last letter and this one's first would read
    // as one code.
    void Codes(const char *s) {
        // A silent rule writes nothing, so the next code is still checked against the last letter
        // really written.
        if (!*s) return;
        if (n > 0) {
            // "AHEAD" shows the need: A followed by H would be read as the single code AH, so the
            // output is "A-HEED". The pairs are the two-letter codes of the phoneme table in
            // Speech.cpp; a new one there belongs here too. A "-" that was not strictly needed
            // does no harm, because Parse skips it. After a space no pair can match.
            char two[3] = {(char)p[n - 1], s[0], 0};
            static const char *const kTwo[] = {"EE", "AH", "AW", "UU", "OO", "UH", "ER", "AY",
                                               "IE", "OI", "OU", "OH", "TH", "DH", "SH", "ZH",
                                               "NG", "CH"};
            for (const char *t : kTwo)
                if (strcmp(two, t) == 0) {
                    Char('-');
                    break;
                }
        }
        while (*s) Char(*s++);
    }
};

// Indexed by value, 0 to 19. These are spellings, not codes, and go through SayWord like typed
// words, so "ONE" is found in kWords while "SIX" is built by the rules.
const char *const kOnes[] = {"ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN",
                             "EIGHT", "NINE", "TEN", "ELEVEN", "TWELVE", "THIRTEEN", "FOURTEEN",
                             "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
// Indexed by the tens digit; the first two places are empty because values under 20 come from
// kOnes.
const char *const kTens[] = {"", "", "TWENTY", "THIRTY", "FORTY", "FIFTY", "SIXTY", "SEVENTY",
                             "EIGHTY", "NINETY"};

void SayWord(const char *w, Out &o);

// Peels off thousands, then hundreds, then the rest: 1905 gives ONE THOUSAND, leaves 905, gives
// NINE HUNDRED, leaves 5 and ends with FIVE. The upper limit keeps v / 1000 a single digit.
void SayNumberWords(int v, Out &o) { // 0 to 9999
    bool any = false;
    // Puts spaces between the words but none before the first, since the caller has already
    // written the one that separates the number from what precedes it.
    auto say = [&](const char *s) {
        if (any) o.Char(' ');
        SayWord(s, o);
        any = true;
    };
    if (v >= 1000) {
        say(kOnes[v / 1000]);
        say("THOUSAND");
        v %= 1000;
        if (!v) return;
    }
    if (v >= 100) {
        say(kOnes[v / 100]);
        say("HUNDRED");
        v %= 100;
        if (!v) return;
    }
    if (v >= 20) {
        say(kTens[v / 10]);
        if (v % 10) say(kOnes[v % 10]);
    } else if (v || !any) {
        // ZERO is reached only when the whole number is 0.
        say(kOnes[v]);
    }
}

// One word of capital letters into codes.
void SayWord(const char *w, Out &o) {
    // The list comes before the rules and needs an exact match, so an entry for "LOVE" does
    // nothing for "LOVED".
    for (const Known &x : kWords)
        if (strcmp(x.word, w) == 0) {
            o.Codes(x.out);
            return;
        }
    // rules read a copy with boundaries around it
    char buf[260];
    size_t n = strlen(w);
    // Room for the three boundary bytes. Words from TextToPhonemes have at most 255 letters and
    // are never cut by this.
    if (n > sizeof buf - 4) n = sizeof buf - 4;
    // The zero in front stops LeftMatch at the first letter, as those behind stop RightMatch at
    // the last.
    buf[0] = 0;
    memcpy(buf + 1, w, n);
    buf[n + 1] = buf[n + 2] = 0;
    const char *p = buf + 1;
    while (*p) {
        const Rule *hit = nullptr;
        for (const Rule &r : kRules) {
            if (r.match[0] != *p) continue;
            size_t m = strlen(r.match);
            if (strncmp(p, r.match, m) != 0) continue;
            // Both contexts look at the spelling, not at the codes written so far, so letters
            // already converted still count on the left: the B of "LAMB" is silent because of the
            // M before it.
            if (!RightMatch(r.right, p + m) || !LeftMatch(r.left, p - 1)) continue;
            hit = &r;
            break;
        }
        if (!hit) { // not a letter of any rule: passed over
            p++;
            continue;
        }
        o.Codes(hit->out);
        // Only the matched letters are used up; those of the right context get their own turn.
        p += strlen(hit->match);
    }
}

} // namespace

// Takes one token per pass: a word, a number or a single other character. On 0 the output may hold
// a part of the codes without its end byte, so it must not be used.
int TextToPhonemes(const unsigned char *text, unsigned char *out, int outsize) {
    Out o{out, 0, outsize, false};
    const unsigned char *p = text;
    bool gap = false; // a word boundary is due before the next word
    while (*p && *p != '[') {
        unsigned char c = *p;
        if (IsLetter(c) || c == '\'') {
            char w[256];
            int n = 0;
            // Apostrophes vanish, so "DON'T" is looked up as "DONT". A run of more than 255
            // letters is split, the rest being read as a further word.
            while ((IsLetter(*p) || *p == '\'') && n < 255) {
                if (*p != '\'') w[n++] = (char)*p;
                p++;
            }
            w[n] = 0;
            if (gap) o.Char(' ');
            SayWord(w, o);
            gap = true;
        } else if (c >= '0' && c <= '9') {
            // v stops growing after five digits so that a long run cannot overflow it, while n
            // goes on counting to choose the way of reading.
            int v = 0, n = 0;
            const unsigned char *q = p;
            while (*q >= '0' && *q <= '9') v = n < 5 ? v * 10 + (*q - '0') : v, q++, n++;
            if (gap) o.Char(' ');
            // The choice goes by the count of digits, not the value: "007" is read as SEVEN, but
            // "00123" digit by digit.
            if (n <= 4) {
                SayNumberWords(v, o);
            } else { // long numbers digit by digit
                for (const unsigned char *d = p; d < q; d++) {
                    if (d > p) o.Char(' ');
                    SayWord(kOnes[*d - '0'], o);
                }
            }
            p = q;
            // A digit must follow, so the full stop in "5." is left for the punctuation branch.
            // "3.14" becomes THREE POINT ONE FOUR, its decimals always read singly.
            if (*p == '.' && p[1] >= '0' && p[1] <= '9') { // a decimal point
                o.Char(' ');
                SayWord("POINT", o);
                p++;
                for (; *p >= '0' && *p <= '9'; p++) {
                    o.Char(' ');
                    SayWord(kOnes[*p - '0'], o);
                }
            }
            gap = true;
        } else {
            // Marks are pauses in themselves, so no space is due after them. Other characters
            // write nothing and leave gap alone, so several spaces in a row still give one.
            if (c == ',' || c == ';' || c == ':') o.Char(','), gap = false;
            else if (c == '.' || c == '!') o.Char('.'), gap = false;
            else if (c == '?') o.Char('?'), gap = false;
            p++;
        }
        if (o.full) return 0;
    }
    // Text that ends before its "[" is refused, even if all of it was converted.
    if (*p != '[') return 0;
    // Written directly, because Char would refuse the last byte it keeps free for this.
    o.p[o.n++] = 155;
    return 1;
}
