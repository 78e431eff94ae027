// Battery saves: a cartridge with battery RAM keeps it in NAME.srm beside
// the ROM (raw bytes, the size of the battery RAM). Every write goes through
// KvrAtomicFile, so the file on disk is always a whole old or a whole new save.
#pragma once
#include <string>
#include <vector>

#include "core/machine.h"

// "dir/NAME.srm" for "dir/NAME.ext" (the last extension of the file name replaced).
std::string KvrBatteryPathFor(const std::string& rom);

class KvrBatterySave {
public:
    // After a cartridge was loaded: loads its save when it has battery RAM (a
    // file of another size as far as it fits, with a warning). With saving
    // off, or when an existing file cannot be read, it is never written.
    void Attach(const std::string& rom, bool saving);
    // Writes the battery RAM when the game changed it since the last load or save; false
    // (with one warning line on stderr) when the write failed, the old file
    // staying as it was.
    bool Save();
    // Save, then forget the cartridge (before another one is loaded).
    void Detach();
    const std::string& Path() const { return path_; }

    // The machine's battery RAM (replaceable for tests).
    KvrBatteryView (*Battery)() = KvrMachineBatteryRAM;

private:
    std::string path_;
    std::vector<uint8_t> onDisk_;  // the battery RAM as last loaded or saved
    bool saving_ = false;
};

// The process's battery save, for the auto-save host service.
KvrBatterySave& KvrCurrentBatterySave();
