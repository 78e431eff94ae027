#include "core/frame_skip.h"

#include "video/renderer.h"

SFrameSkip FrameSkip;

void KvrFrameSkipDecision() {
    SFrameSkip& f = FrameSkip;
    if (f.SkipCount == 0) {
        IPPU.SkippedFrames = 0;
        IPPU.RenderThisFrame = 1;
        return;
    }
    if (f.SkipCount != f.LastSkipCount) f.SkipAccumulator = 0;
    f.LastSkipCount = f.SkipCount;
    f.LastSkipPeriod = f.SkipPeriod;
    f.SkipAccumulator += 2 * f.LastSkipCount;
    if (f.SkipAccumulator >= f.LastSkipPeriod) {
        IPPU.SkippedFrames++;
        IPPU.RenderThisFrame = 0;
        f.SkipAccumulator -= 2 * f.LastSkipPeriod;
    } else {
        IPPU.SkippedFrames = 0;
        IPPU.RenderThisFrame = 1;
    }
}
