// The window front end's sound: the stream (frontend/sound_stream.h) that
// the SoundOutput host service feeds, played by the sound device of
// frontend/sound_device.h as its source. Fast-forward mutes it; with no
// device the emulator runs silent.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"

// Reads the [sound] settings of DIR/lumivane.ini, makes the stream for the
// output's rate and block size and sets it as the output's source. False
// when there is no output (its failure is already reported) or, with one
// line on stderr and in the trace log, when the stream cannot be made.
bool KvrAttachWindowSound(platform::SoundOutput* output, const std::string& configDir);
// The SoundOutput host service: one frame's samples into the stream.
void KvrWindowSoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate);
// Takes the stream off its output (no pull runs afterwards) and notes the
// stream's figures in the trace log; before the output is destroyed.
void KvrDetachWindowSound();
