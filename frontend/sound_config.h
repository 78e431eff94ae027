// The sound settings of lumivane.ini (beside the key map, which
// frontend/input_config.h reads from the same file):
//
//   [sound]
//   Latency = 60
//
// Latency: how far ahead of the device the sound is queued, in whole
// milliseconds from 20 to 500 (60 by default). Longer is safer on a busy
// machine, shorter follows the game more closely.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t KVR_SOUND_LATENCY_MIN_MS = 20;
constexpr uint32_t KVR_SOUND_LATENCY_MAX_MS = 500;

struct KvrSoundConfig {
    uint32_t LatencyMs;
};

KvrSoundConfig KvrDefaultSoundConfig();
// The [sound] section of an INI text (other sections are the key map's). A
// bad value or an unknown setting keeps that setting's default and leaves
// one line ("line N: why; ...") in warning, for the first problem only.
KvrSoundConfig KvrParseSoundConfig(const std::string& text, std::string& warning);
// The settings of DIR/lumivane.ini; the defaults when there is none (the key
// map already says so) and one warning line for a bad value.
KvrSoundConfig KvrLoadSoundConfig(const std::string& dir, std::string& warning);
