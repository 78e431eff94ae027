#include "tests/test_support.h"

#include <sys/stat.h>

#include "core/machine.h"
#include "core/memory_map.h"

void KvrTestStartMachine() {
    KvrMachineStartup();
    // Tests write into the ROM buffer directly: every load must clear it.
    Memory.ROMPristine = false;
}

std::string KvrCorpusPath(const std::string& relative) {
    const std::string path = std::string(LUMIVANE_SHARED_DIR) + "/roms/" + relative;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}
