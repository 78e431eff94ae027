// Placeholder until the sound CPU and the sound unit land.
#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"

#include <cstdlib>

// Holds the shared sound state while the run, timer and reset calls do nothing.
SAPURegisters APURegisters;
SIAPU IAPU;
SAPU APU;

void KvrAPURunTo(int32_t) {}
void KvrAPURunAhead(int32_t) {}
void KvrAPULineEndTimers() {}
void KvrAPUPackState() {}
void KvrSetAPUCycleUnit(int32_t unit) { IAPU.APUCycleUnit = unit; }
bool KvrInitAPU() {
    // Allocated zeroed on the first call; later calls keep the block and its contents.
    if (!IAPU.APURAM) IAPU.APURAM = static_cast<uint8_t*>(std::calloc(0x10000, 1));
    return IAPU.APURAM != nullptr;
}
void KvrResetSoundUnit() {}
void KvrSetSoundMute(bool) {}
