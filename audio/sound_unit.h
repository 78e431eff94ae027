// The sound unit around the SPC700: allocation, reset, control register,
// timers and the DSP register file with its decoded voice state.
#pragma once
#include <cstdint>

bool KvrInitAPU();
void KvrResetSoundUnit();
void KvrSetSoundMute(bool mute);
