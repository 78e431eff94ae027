// The window front end's sound: the device (platform/sdl/sdl_sound_stream.h)
// playing the stream (frontend/sound_stream.h) that the SoundOutput host
// service feeds. Fast-forward mutes it; with no device the emulator runs
// silent.
#pragma once
#include <cstdint>
#include <string>

// Reads the [sound] settings of DIR/lumivane.ini and opens the device; false
// (with one line on stderr and in the trace log) when there is none.
bool KvrOpenWindowSound(const std::string& configDir);
// The SoundOutput host service: one frame's samples into the stream.
void KvrWindowSoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate);
// Closes the device (its thread is gone afterwards) and notes the stream's
// figures in the trace log.
void KvrCloseWindowSound();
