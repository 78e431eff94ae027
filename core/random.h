// The machine's own random numbers (what an open bus or a missing sound CPU
// answers): a small generator seeded at start-up, so a run is reproducible.
#pragma once
#include <cstdint>

void KvrSeedRandom(uint32_t seed);
// 15 random bits.
uint32_t KvrRandom();
