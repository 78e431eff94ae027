// Video output: each finished picture copied into the picture surface,
// stretched into the video mode's rectangle of the back buffer with black
// borders, and shown; the bitmap loader and the splash; the shaded
// rectangles of the menus; error reports.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/machine.h"
#include "frontend/startup.h"
#include "platform/platform.h"

class KvrClock;

struct KvrVideoMode {
    const char* Name;
    platform::Rect Target;  // in the 640 x 480 back buffer
};
constexpr int KVR_VIDEO_MODE_COUNT = 3;
extern const KvrVideoMode KvrVideoModes[KVR_VIDEO_MODE_COUNT];

// The mode chosen (0 at start); takes effect with the next presented frame.
void KvrSetVideoMode(int mode);
int KvrGetVideoMode();

// The window and the picture surface frames are presented with (null: none).
void KvrSetVideoTargets(platform::Window* window, platform::Surface* picture);
platform::Window* KvrVideoWindow();

// One frame's copy and stretch: width x height pixels of picture (clamped to
// 256 x 239) into the picture surface, then stretched into the mode's
// rectangle of back, everything around it black. False when nothing could
// be drawn (a lost surface, an empty picture).
bool KvrComposeFrame(const KvrPictureView& picture, int width, int height, platform::Surface& pictureSurface,
                     platform::Surface& back, int mode);

// The frame-end host service: compose the machine's picture and show it
// (while fast-forwarding, about 60 pictures a second).
bool KvrVideoEndFrame(int width, int height, bool sixteenBit);
// Draws and shows a fast-forwarded picture that was left out, if any (at
// the end of a run, so the window ends on the last frame).
void KvrVideoFinishFrame();
// Shows the back buffer.
bool KvrFlipScreen();

// A rectangle with a colour per corner (ARGB: top-left, top-right,
// bottom-left, bottom-right) blended over the back buffer.
void KvrDrawShadedRect(int x1, int y1, int x2, int y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4);

// A 24-bit uncompressed Windows bitmap as a surface made by make; each step
// and failure goes to KvrHostMessage; null on failure.
std::unique_ptr<platform::Surface> KvrLoadBitmapFile(const std::string& path, KvrSurfaceFactory make);
// The back buffer cleared to black, the splash (when there is one) at its
// top-left corner, shown.
void KvrShowSplash(platform::Surface* splash);

// The description of the platform's last failure.
std::string KvrVideoErrorText();
// One line "text: description" to stderr and the trace log, then a 3-second
// sleeping wait (ended by a quit) so it can be read.
void KvrReportVideoError(const char* text, KvrClock& clock);
