// The window front end is a module, lumivane-window.so beside the program:
// only a window run loads it and, through it, SDL and its many libraries; a
// headless run starts without them.
#pragma once
#include <cstddef>

#include "frontend/command_line.h"

// The module's file name, and its one entry: it runs KvrRunWindow and
// returns the exit status. optionsSize is the caller's
// sizeof(KvrCommandLine); a module from another build refuses to run.
inline constexpr const char kKvrWindowModuleFile[] = "lumivane-window.so";
inline constexpr const char kKvrWindowEntry[] = "KvrWindowModuleMain";
extern "C" int KvrWindowModuleMain(const KvrCommandLine* options, size_t optionsSize);
using KvrWindowEntryFn = int (*)(const KvrCommandLine*, size_t);

// Loads the module from the program's own folder (that of /proc/self/exe)
// and runs the window. Returns 1 with one line on stderr, naming the file
// and the loader's reason, when the module is missing or cannot be loaded.
int KvrRunWindowModule(const KvrCommandLine& options);
