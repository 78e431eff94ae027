#include "frontend/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTraceName = "kvrmessage.trace.txt";
FILE* gTrace;  // opened lazily, never closed
bool gTraceTried;

// A link planted under the log's name is not followed: the run would
// otherwise overwrite whatever it points to.
FILE* OpenTrace() {
    const int fd = ::open(kTraceName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr,
                     "lumivane: warning: cannot write the trace log '%s': %s; its messages are dropped\n",
                     kTraceName, e == ELOOP ? "it is a symbolic link" : std::strerror(e));
    }
    return f;
}

}  // namespace

void KvrTraceLogWrite(const char* text) {
    if (!gTraceTried) {
        gTraceTried = true;
        gTrace = OpenTrace();
    }
    if (!gTrace) return;  // could not be created: messages are dropped
    std::fprintf(gTrace, "%s\n", text ? text : "");
    std::fflush(gTrace);
}
