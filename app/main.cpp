// Lumivane: the command line chooses the interactive start-up or the headless runner.
#include <cstdio>
#include <string>

#include "frontend/command_line.h"
#include "frontend/headless_runner.h"

int main(int argc, char** argv) {
    KvrCommandLine cl;
    std::string error;
    if (!KvrParseCommandLine(argc, argv, cl, error)) {
        std::fprintf(stderr, "lumivane: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (cl.Help) {
        std::fputs(KvrUsageText, stdout);
        return 0;
    }
    if (cl.Version) {
        std::printf("lumivane %s\n", LUMIVANE_VERSION);
        return 0;
    }
    if (cl.Headless) return KvrRunHeadless(cl.Run);
    std::fprintf(stderr, "lumivane: the window front end is not part of this build yet; use --headless\n");
    return 1;
}
