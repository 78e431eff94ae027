/*
 * Connects a caller's pull function to SDL's audio callback. The open function checks its
 * arguments, builds the device and opens it paused, so the caller can read the rate and block size
 * SDL settled on before Play lets the callbacks start. SDL holds a raw pointer to the object as
 * callback context, so it lives on the heap at one address until its destructor closes the device.
 */
#include "platform/sdl/sdl_sound_stream.h"

#include <SDL.h>

#include "platform/platform.h"

namespace platform::sdl {
namespace {

class SdlSoundStreamDevice final : public SoundStreamDevice {
public:
    SdlSoundStreamDevice(SoundPull pull, void* user) : pull_(pull), user_(user) {}
    ~SdlSoundStreamDevice() override {
        // Waits for the audio thread: no pull runs after this.
        if (device_) SDL_CloseAudioDevice(device_);
        // Kept apart from device_ because the subsystem can be up while the open failed; SDL
        // counts inits, so this gives back just the one taken in Open.
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(int rate, int period, std::string& error) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = ErrorText();
            return false;
        }
        started_ = true;
        SDL_AudioSpec want = {};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        // Zero lets SDL take SDL_AUDIO_SAMPLES from the environment.
        want.samples = SDL_getenv("SDL_AUDIO_SAMPLES") ? 0 : static_cast<Uint16>(period);
        want.callback = Feed;
        want.userdata = this;
        // The device's own rate saves a second resampling inside SDL.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (!device_) {
            error = ErrorText();
            return false;
        }
        if (have_.freq <= 0 || have_.samples == 0) {
            error = "the sound device gave no rate or block size";
            return false;
        }
        return true;
    }

    void Play() override { SDL_PauseAudioDevice(device_, 0); }
    int Rate() const override { return have_.freq; }
    int Period() const override { return have_.samples; }
    std::string Description() const override {
        const char* driver = SDL_GetCurrentAudioDriver();
        return std::string(driver ? driver : "?") + ", " + std::to_string(have_.freq) + " Hz, blocks of " +
               std::to_string(have_.samples);
    }

private:
    // SDL's audio thread. The format is what was asked for (SDL converts),
    // so the block is whole 16-bit stereo pairs.
    static void Feed(void* self, Uint8* out, int length) {
        auto* d = static_cast<SdlSoundStreamDevice*>(self);
        if (length <= 0) return;
        // A stereo pair is 4 bytes, so a length of 4096 asks for 1024 pairs.
        d->pull_(d->user_, reinterpret_cast<int16_t*>(out), static_cast<size_t>(length) / 4);
        if (length % 4) SDL_memset(out + length - length % 4, 0, static_cast<size_t>(length % 4));
    }

    SoundPull pull_;
    void* user_;
    bool started_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec have_ = {};
};

}  // namespace

std::unique_ptr<SoundStreamDevice> OpenSoundStreamDevice(int rate, int period, SoundPull pull, void* user,
                                                         std::string& error) {
    // SDL takes the block size as a Uint16: 65536 would wrap to 0 in Open's cast.
    if (!pull || rate <= 0 || period <= 0 || period > 32768) {
        error = "no sound source, rate or block size";
        return nullptr;
    }
    auto device = std::make_unique<SdlSoundStreamDevice>(pull, user);
    // On failure the destructor undoes whatever part of Open had succeeded.
    if (!device->Open(rate, period, error)) return nullptr;
    return device;
}

}  // namespace platform::sdl
