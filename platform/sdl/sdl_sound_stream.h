// A sound device on SDL audio that asks for its samples: SDL's audio thread
// calls the pull function for every block it plays. This header names no SDL
// type, so the front end can use it without including SDL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::sdl {

// Fills out with frames stereo pairs of 16-bit samples (left, right). Called
// on SDL's audio thread, from Play() until the device is destroyed.
using SoundPull = void (*)(void* user, int16_t* out, size_t frames);

class SoundStreamDevice {
public:
    virtual ~SoundStreamDevice() = default;
    // Starts the pulls (the device opens paused, so what it pulls from can be
    // made ready for its rate and block size first).
    virtual void Play() = 0;
    virtual int Rate() const = 0;    // pairs a second
    virtual int Period() const = 0;  // pairs per pull
    // "driver, rate Hz, blocks of N", for the trace log.
    virtual std::string Description() const = 0;
};

// Opens the default output for 16-bit stereo, paused, at the device's own
// rate when it has one (else at rate), in blocks of period pairs, or of
// SDL_AUDIO_SAMPLES when that is set. Null, with the reason in error, when
// there is no device.
std::unique_ptr<SoundStreamDevice> OpenSoundStreamDevice(int rate, int period, SoundPull pull, void* user,
                                                         std::string& error);

}  // namespace platform::sdl
