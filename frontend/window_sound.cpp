/*
 * Carries the game's samples to the sound device through one shared stream. Attaching opens the
 * stream for the device's rate and block size and makes it the device's source; from then on each
 * output call pushes samples in and the device draws them through PullInto. A non-null Output
 * marks the stream as attached, and without it pushing and detaching do nothing.
 */
#include "frontend/window_sound.h"

#include <cstdio>

#include "frontend/pacing.h"
#include "frontend/sound_config.h"
#include "frontend/sound_stream.h"
#include "frontend/trace_log.h"

namespace {

struct WindowSound {
    KvrSoundStream Stream;
    // Borrowed, not owned: the device must outlive the attachment, so detach before destroying it.
    platform::SoundOutput* Output = nullptr;
};
// Never destroyed: a run that ends in an exit() from inside (the display
// gone) leaves the audio thread running, and its source must stay.
WindowSound& Sound() {
    static WindowSound* s = new WindowSound;
    return *s;
}

}  // namespace

bool KvrAttachWindowSound(platform::SoundOutput* output, const std::string& configDir) {
    // An earlier attachment ends first, so its stream is closed before Open runs again; with a
    // null output the call is just a detach.
    KvrDetachWindowSound();
    if (!output) return false;
    WindowSound& s = Sound();
    std::string warning, error;
    const KvrSoundConfig config = KvrLoadSoundConfig(configDir, warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "lumivane: %s\n", warning.c_str());
        KvrTraceLogWrite(warning.c_str());
    }
    platform::SoundFormat format;
    // Rate and Frames must be above zero before the casts below, where a negative value would turn
    // into a huge unsigned one.
    if (output->GetFormat(format) < 0 || format.Channels != 2 || format.Bits != 16 || format.Rate <= 0 ||
        format.Frames <= 0) {
        error = "the sound device does not play 16-bit stereo";
    } else if (s.Stream.Open(static_cast<uint32_t>(format.Rate), static_cast<uint32_t>(format.Frames),
                             config.LatencyMs, error)) {
        s.Output = output;
        output->SetSource(KvrSoundStream::PullInto, &s.Stream);
        KvrTraceLogWrite(("Sound: the game's sound at " + std::to_string(format.Rate) + " Hz, blocks of " +
                          std::to_string(format.Frames) + ", latency " + std::to_string(config.LatencyMs) +
                          " ms, queue target " + std::to_string(s.Stream.Figures().Target) + " pairs")
                             .c_str());
        return true;
    }
    const std::string line = "the game's sound cannot be played (" + error + "); running without sound";
    std::fprintf(stderr, "lumivane: %s\n", line.c_str());
    KvrTraceLogWrite(line.c_str());
    return false;
}

void KvrWindowSoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate) {
    WindowSound& s = Sound();
    if (!s.Output) return;
    // The fast-forward state is read again at each push, so muting follows it without a separate
    // call.
    s.Stream.SetMuted(KvrFastForwardActive());
    s.Stream.Push(samples, frames, rate);
}

void KvrDetachWindowSound() {
    WindowSound& s = Sound();
    if (!s.Output) return;
    // The device lets go of the stream before it is closed; in the other order it could still pull
    // from a closed one.
    s.Output->SetSource(nullptr, nullptr);
    s.Output = nullptr;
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
