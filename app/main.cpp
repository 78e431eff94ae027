// Lumivane: the command line chooses the window front end (a module loaded
// only then) or the headless runner.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/command_line.h"
#include "frontend/headless_runner.h"
#include "frontend/input_config.h"
#include "frontend/window_module.h"

int main(int argc, char** argv) {
    KvrCommandLine cl;
    std::string error;
    if (!KvrParseCommandLine(argc, argv, cl, error)) {
        std::fprintf(stderr, "lumivane: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (cl.Help || cl.Version) {
        if (cl.Help) {
            std::fputs(KvrUsageText, stdout);
            std::fputs(KvrKeyMapText, stdout);
        } else {
            std::printf("lumivane %s\n", LUMIVANE_VERSION);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "lumivane: cannot write to standard output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (cl.Headless) return KvrRunHeadless(cl.Run);
    // Without a ROM the window opens the ROM browser.
    return KvrRunWindowModule(cl);
}
