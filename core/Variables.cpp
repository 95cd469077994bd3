// Variables.cpp - the variable table and the run-time state it shares with the engine.
#include "core/Ostrel.h"

int LocalIndex;
int DefaultType = T_NBR;

// Everything a RUN, NEW or CLEAR forgets: variables, the heap and the error state.
void ClearRuntime() {
    InitHeap();
    m_alloc(0);
    OptionErrorAbort = 0;
    VXerrno = 0;
    VXErrMsg = "";
    LocalIndex = 0;
}
