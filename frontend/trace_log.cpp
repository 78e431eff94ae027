#include "frontend/trace_log.h"

#include <cstdio>

namespace {
FILE* gTrace;  // opened lazily, never closed
bool gTraceTried;
}  // namespace

void KvrTraceLogWrite(const char* text) {
    if (!gTraceTried) {
        gTraceTried = true;
        gTrace = std::fopen("kvrmessage.trace.txt", "wt");
    }
    if (!gTrace) return;  // could not be created: messages are dropped
    std::fprintf(gTrace, "%s\n", text ? text : "");
    std::fflush(gTrace);
}
