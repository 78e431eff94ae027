// The sound device: opened once at start-up in seven steps, each shown with
// its result, leaving a three-second looping buffer of 44,100 Hz 16-bit
// stereo playing (silence until something writes samples into it, or until
// a source takes its place: the game's sound, frontend/window_sound.h). The
// output in use is kept here for whatever feeds it and for muting it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

constexpr int KVR_SOUND_RATE = 44100;
constexpr int KVR_SOUND_CHANNELS = 2;
constexpr size_t KVR_SOUND_BYTES_PER_SECOND = 176400;
constexpr size_t KVR_SOUND_BUFFER_BYTES = 529200;  // three seconds

// The description of a step's result: "The request completed successfully."
// for 0, otherwise the output's own reason.
std::string KvrSoundResultText(int code, platform::SoundOutput& output);

// Shows one step: its name, then the description of its result.
using KvrSoundStepShow = void (*)(const char* step, int code, const std::string& description);

// The set-up: create ("DirectSoundCreate()"), take the device
// ("SetCooperateLevel()"), read its format ("GetCaps()"), make the buffer
// ("CreateSoundBuffer()"), lock it whole ("Lock()"), fill every locked byte
// with $FF and unlock ("Unlock()"), full volume (not shown), play in a loop
// ("Play()"). Each named step is shown after it ran; the first failure ends
// the set-up with its (negative) code, and the output is not kept. Returns
// the last step's code otherwise, and keeps the output as the one in use.
int KvrInitDirectSound(platform::SoundOutput& output, KvrSoundStepShow show);

// The output in use (null before a successful set-up); forget it before
// destroying it.
platform::SoundOutput* KvrSoundOutputInUse();
void KvrForgetSoundOutput();

// Writes stereo pairs into the looping buffer from byte offset on (wrapping
// at its end); false when there is no output or the lock failed.
bool KvrSoundWriteAt(size_t offset, const int16_t* stereo, size_t pairs);
// Silence instead of the buffer (the menus' pause, fast-forward).
void KvrSoundMute(bool muted);
