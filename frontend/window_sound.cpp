#include "frontend/window_sound.h"

#include <cstdio>
#include <memory>

#include "frontend/pacing.h"
#include "frontend/sound_config.h"
#include "frontend/sound_stream.h"
#include "frontend/trace_log.h"
#include "platform/sdl/sdl_sound_stream.h"

namespace {

// Asked for when the device has no rate of its own.
constexpr int kDeviceRate = 44100;
// About 12 ms a block: short beside the latency.
constexpr int kDevicePeriod = 512;

struct WindowSound {
    KvrSoundStream Stream;
    std::unique_ptr<platform::sdl::SoundStreamDevice> Device;
};
// Never destroyed: an exit() from inside Xlib must not take the stream from
// under the audio thread.
WindowSound& Sound() {
    static WindowSound* s = new WindowSound;
    return *s;
}

void Note(const std::string& text) {
    std::fprintf(stderr, "lumivane: %s\n", text.c_str());
    KvrTraceLogWrite(text.c_str());
}

}  // namespace

bool KvrOpenWindowSound(const std::string& configDir) {
    WindowSound& s = Sound();
    KvrCloseWindowSound();
    std::string warning, error;
    const KvrSoundConfig config = KvrLoadSoundConfig(configDir, warning);
    if (!warning.empty()) Note(warning);
    s.Device = platform::sdl::OpenSoundStreamDevice(kDeviceRate, kDevicePeriod, KvrSoundStream::PullInto,
                                                    &s.Stream, error);
    if (s.Device && !s.Stream.Open(static_cast<uint32_t>(s.Device->Rate()),
                                   static_cast<uint32_t>(s.Device->Period()), config.LatencyMs, error))
        s.Device.reset();
    if (!s.Device) {
        Note("no sound device (" + error + "); running without sound");
        return false;
    }
    s.Device->Play();
    KvrTraceLogWrite(("Sound: " + s.Device->Description() + ", latency " + std::to_string(config.LatencyMs) +
                      " ms, queue target " + std::to_string(s.Stream.Figures().Target) + " pairs")
                         .c_str());
    return true;
}

void KvrWindowSoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate) {
    WindowSound& s = Sound();
    if (!s.Device) return;
    s.Stream.SetMuted(KvrFastForwardActive());
    s.Stream.Push(samples, frames, rate);
}

void KvrCloseWindowSound() {
    WindowSound& s = Sound();
    if (!s.Device) return;
    s.Device.reset();
    const KvrSoundStreamFigures f = s.Stream.Figures();
    char line[256];
    std::snprintf(line, sizeof line,
                  "Sound: %llu pairs queued, %llu played, %llu dropped, %llu underruns, ratio %.5f to %.5f",
                  static_cast<unsigned long long>(f.Ring.Written),
                  static_cast<unsigned long long>(f.Ring.Played),
                  static_cast<unsigned long long>(f.Ring.Dropped),
                  static_cast<unsigned long long>(f.Ring.Underruns), f.MinRatio, f.MaxRatio);
    KvrTraceLogWrite(line);
    s.Stream.Close();
}
