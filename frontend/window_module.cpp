/*
 * Finds the running program's folder, opens the window module there with the dynamic loader, looks
 * up its entry and calls it with the options and their size. What the entry returns is passed on
 * as the exit status.
 */
#include "frontend/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The folder of the running program, or empty (errno set).
std::string ProgramFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink cuts a long path without an error, so a result that fills all 4095 bytes offered
    // may be incomplete and counts as too long.
    if (static_cast<size_t>(n) >= sizeof buf - 1) {
        errno = ENAMETOOLONG;
        return {};
    }
    const std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENOENT;
        return {};
    }
    // For "/prog" the slash is at 0 and substr would give an empty string, which the caller takes
    // as failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int KvrRunWindowModule(const KvrCommandLine& options) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "lumivane: cannot find the program's folder for %s: %s\n", kKvrWindowModuleFile,
                     std::strerror(errno));
        return 1;
    }
    const std::string path = (folder == "/" ? folder : folder + "/") + kKvrWindowModuleFile;
    // Never closed: the window leaves exit handlers and SDL's threads in it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? dlsym(module, kKvrWindowEntry) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr, "lumivane: cannot load the window module %s: %s\n", path.c_str(),
                     why ? why : "no reason given");
        return 1;
    }
    return reinterpret_cast<KvrWindowEntryFn>(entry)(&options, sizeof options);
}
