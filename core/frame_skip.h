// Frame skipping: N of every M frames are not drawn, spread evenly.
#pragma once
#include <cstdint>

struct SFrameSkip {
    int32_t SkipCount;  // chosen in the frame-skip menu
    int32_t SkipPeriod;
    int32_t LastSkipCount;  // decision state
    int32_t LastSkipPeriod;
    int32_t SkipAccumulator;
};

extern SFrameSkip FrameSkip;

// Taken at the end of every frame: sets IPPU.RenderThisFrame and
// IPPU.SkippedFrames for the next one.
void KvrFrameSkipDecision();
