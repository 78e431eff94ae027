// The sound output on SDL audio: the default device opened for 16-bit
// stereo at the rate asked for (SDL converts when the device differs), and a
// looping buffer that SDL's audio thread plays from, or a source it pulls
// from. Locking the buffer locks the device, so the thread never reads a
// half-written part.
#include <SDL.h>

#include <new>
#include <vector>

#include "platform/sdl/sdl_backend.h"

namespace platform::sdl {
namespace {

class SdlSoundOutput final : public SoundOutput {
public:
    ~SdlSoundOutput() override {
        if (device_) SDL_CloseAudioDevice(device_);
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    int Start() override {
        if (started_) return 0;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail();
        started_ = true;
        return 0;
    }

    int Open(int rate, int channels) override {
        if (!started_) return Fail("the sound system is not started");
        if (device_) return 0;
        SDL_AudioSpec want = {};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(channels);
        // Zero lets SDL take SDL_AUDIO_SAMPLES from the environment.
        want.samples = SDL_getenv("SDL_AUDIO_SAMPLES") ? 0 : 1024;
        want.callback = Feed;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_, 0);
        if (!device_) return Fail();
        return 0;
    }

    int GetFormat(SoundFormat& f) override {
        if (!device_) return Fail("no sound device is open");
        f.Rate = have_.freq;
        f.Channels = have_.channels;
        f.Bits = SDL_AUDIO_BITSIZE(have_.format);
        f.Frames = have_.samples;
        return 0;
    }

    int CreateBuffer(size_t bytes) override {
        if (!device_) return Fail("no sound device is open");
        if (bytes == 0 || bytes % 4) return Fail("a sound buffer holds whole stereo pairs");
        SDL_LockAudioDevice(device_);
        try {
            buffer_.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            buffer_.clear();
        }
        position_ = 0;
        SDL_UnlockAudioDevice(device_);
        return buffer_.empty() ? Fail("not enough memory for the sound buffer") : 0;
    }

    int Lock(size_t offset, size_t bytes, SoundRegion regions[2]) override {
        regions[0] = regions[1] = SoundRegion{};
        const size_t size = buffer_.size();
        if (!device_ || !size) return Fail("no sound buffer");
        if (locked_) return Fail("the sound buffer is locked already");
        if (offset >= size || bytes > size) return Fail("the part to lock lies outside the sound buffer");
        SDL_LockAudioDevice(device_);
        locked_ = true;
        const size_t first = bytes < size - offset ? bytes : size - offset;
        regions[0] = {buffer_.data() + offset, first};
        if (first < bytes) regions[1] = {buffer_.data(), bytes - first};
        return 0;
    }

    int Unlock() override {
        if (!locked_) return Fail("the sound buffer is not locked");
        locked_ = false;
        SDL_UnlockAudioDevice(device_);
        return 0;
    }

    int SetVolume(int level) override {
        // Hundredths of a decibel below full: 0 plays the samples as they are.
        volume_ = level >= 0        ? 1.0f
                  : level <= -10000 ? 0.0f
                                    : SDL_powf(10.0f, static_cast<float>(level) / 2000.0f);
        return 0;
    }

    int Play() override {
        if (!device_ || buffer_.empty()) return Fail("no sound buffer");
        SDL_PauseAudioDevice(device_, 0);
        return 0;
    }

    void SetMuted(bool muted) override {
        if (!device_) return;
        SDL_LockAudioDevice(device_);
        muted_ = muted;
        SDL_UnlockAudioDevice(device_);
    }

    size_t PlayPosition() override {
        if (!device_) return 0;
        SDL_LockAudioDevice(device_);
        const size_t p = position_;
        SDL_UnlockAudioDevice(device_);
        return p;
    }

    std::string ErrorText() override { return error_; }

    void SetSource(SoundPull pull, void* user) override {
        if (!device_) return;
        SDL_LockAudioDevice(device_);
        pull_ = pull;
        user_ = user;
        SDL_UnlockAudioDevice(device_);
    }

private:
    int Fail(const char* why = nullptr) {
        error_ = why ? why : platform::ErrorText();
        return -1;
    }

    // SDL's audio thread: the source, or the buffer from the play position
    // on, round and round. The format is what was asked for (SDL converts),
    // so the block is whole 16-bit stereo pairs.
    static void Feed(void* self, Uint8* out, int length) {
        auto* s = static_cast<SdlSoundOutput*>(self);
        const size_t size = s->buffer_.size();
        if (s->muted_ || (!size && !s->pull_) || length <= 0) {
            SDL_memset(out, 0, static_cast<size_t>(length > 0 ? length : 0));
            return;
        }
        auto* to = reinterpret_cast<int16_t*>(out);
        const size_t samples = static_cast<size_t>(length) / 2;
        const bool full = s->volume_ >= 1.0f;
        if (s->pull_) {
            s->pull_(s->user_, to, samples / 2);
            for (size_t i = 0; !full && i < samples; i++)
                to[i] = static_cast<int16_t>(static_cast<float>(to[i]) * s->volume_);
            return;
        }
        for (size_t i = 0; i < samples; i++) {
            int16_t v;
            SDL_memcpy(&v, s->buffer_.data() + s->position_, 2);
            to[i] = full ? v : static_cast<int16_t>(static_cast<float>(v) * s->volume_);
            s->position_ += 2;
            if (s->position_ >= size) s->position_ = 0;
        }
    }

    bool started_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec have_ = {};
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    bool locked_ = false;
    bool muted_ = false;
    float volume_ = 1.0f;
    SoundPull pull_ = nullptr;
    void* user_ = nullptr;
    std::string error_ = "Unknown Error";
};

}  // namespace

std::unique_ptr<SoundOutput> CreateSoundOutput() { return std::make_unique<SdlSoundOutput>(); }

}  // namespace platform::sdl
