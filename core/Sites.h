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
