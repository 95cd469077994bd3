// Sites.h - where a statement's handler finds what it kept for the statement being run.
#pragma once
#include "core/Ostrel.h"
#include "storage/Flash.h"

// The site a handler keeps for the statement at text: the one it noted in the statement's slot
// of the engine's way (see StatementSite) when that is still text's, else its table's entry for
// text (Entry), noted in the slot from now on. Null for text outside program memory, which is
// never kept. A table's slots are shared, so the caller checks that the entry is text's.
template <class Site, Site &(*Entry)(const unsigned char *)>
inline Site *NotedSite(void **slot, const unsigned char *text) {
    Site *s = slot ? (Site *)*slot : nullptr;
    if (s && s->text == text) [[likely]]
        return s;
    if (!kCaches || !InProgramMemory(text)) return nullptr;
    s = &Entry(text);
    if (slot) *slot = s;
    return s;
}

// The entry for text in a table of kept positions with two ways to each slot: the one that holds
// text, else a free one, else the first, whose entry moves to the second (the older one there is
// dropped). Programs whose statements meet in one slot of a table keep both.
template <class Site, size_t N> inline Site &TwoWaySlot(Site (&table)[N], const unsigned char *text) {
    static_assert(N % 2 == 0);
    Site *w = &table[2 * PositionSlot<N / 2>(text)];
    if (w[0].text == text) [[likely]]
        return w[0];
    if (w[1].text == text || !w[1].text) return w[1];
    if (w[0].text) w[1] = w[0];
    return w[0];
}

// When a statement's own handler (see KeepStatementHandler) may work out its typed expression
// (see TypedNumberOf) without the general path: while the table's epoch, the level, the default
// type and the decoded forms' generation are those it was found under. An epoch never comes
// back, so nothing the statement's site depends on has changed meanwhile; and a change of the
// default type or of the generation moves the epoch too, so the epoch and the level say it.
struct TypedKey {
    uint32_t epoch, gen;
    uint8_t level, deftype;
    bool holds() const { return epoch == VarEpoch && level == (uint8_t)LocalIndex; }
    void note() {
        epoch = VarEpoch;
        gen = DecodeGen;
        level = (uint8_t)LocalIndex;
        deftype = (uint8_t)DefaultType;
    }
    // The key met under another epoch or level (a new call of the statement's routine): noted
    // again when t, found under it, still holds (see TypedNumberHolds).
    bool rekey(const TypedNumber &t) {
        if (deftype != (uint8_t)DefaultType || gen != DecodeGen || !TypedNumberHolds(t)) return false;
        note();
        return true;
    }
};
