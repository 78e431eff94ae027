#include "core/random.h"

namespace {
uint32_t gState = 0x2545F491u;
}

void KvrSeedRandom(uint32_t seed) { gState = seed ? seed : 0x2545F491u; }

uint32_t KvrRandom() {
    // xorshift32: tiny, fast and good enough for noise on a bus.
    uint32_t x = gState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    gState = x;
    return x >> 17;
}
