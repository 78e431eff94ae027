// Placeholder until ROM loading and the cartridge layouts land.
#include "core/memory_map.h"

// Fails for each path without opening the file, so a caller that checks the result stops here.
bool SMemory::LoadROM(const char*) { return false; }
// Both scores are 0 for either argument, so they tie.
int SMemory::LoROMScore(bool) { return 0; }
int SMemory::HiROMScore(bool) { return 0; }
void SMemory::KvrLayoutLoROM() {}
void SMemory::KvrLayoutHiROM() {}
void SMemory::KvrLayoutExtendedHiROM() {}
void SMemory::KvrLayoutMap22() {}
void SMemory::KvrLayoutSuperFX() {}
void SMemory::KvrLayoutSA1() {}
void SMemory::KvrLayoutMirroredLoROM() {}
void SMemory::KvrApplyTitleFixes() {}
