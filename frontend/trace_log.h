// The trace log "kvrmessage.trace.txt": one line per host message.
#pragma once

// Append one message line; the file is created (replacing an older one) on
// the first call and flushed after every line.
void KvrTraceLogWrite(const char* text);
