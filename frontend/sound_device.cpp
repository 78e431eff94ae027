#include "frontend/sound_device.h"

#include <cstring>

namespace {

platform::SoundOutput* gOutput;
bool gMuted;

}  // namespace

std::string KvrSoundResultText(int code, platform::SoundOutput& output) {
    return code >= 0 ? "The request completed successfully." : output.ErrorText();
}

int KvrInitDirectSound(platform::SoundOutput& out, KvrSoundStepShow show) {
    gOutput = nullptr;
    int code = 0;
    // One named step: shown whatever its result; true while the set-up goes on.
    auto step = [&](const char* name, int result) {
        code = result;
        if (show) show(name, result, KvrSoundResultText(result, out));
        return result >= 0;
    };
    if (!step("DirectSoundCreate()", out.Start())) return code;
    if (!step("SetCooperateLevel()", out.Open(KVR_SOUND_RATE, KVR_SOUND_CHANNELS))) return code;
    // The device's hardware memory figures have no meaning here: the format
    // is read (and SDL converts to it), nothing waits to be acknowledged.
    platform::SoundFormat format;
    if (!step("GetCaps()", out.GetFormat(format))) return code;
    if (!step("CreateSoundBuffer()", out.CreateBuffer(KVR_SOUND_BUFFER_BYTES))) return code;
    platform::SoundRegion regions[2];
    if (!step("Lock()", out.Lock(0, KVR_SOUND_BUFFER_BYTES, regions))) return code;
    // Every byte the lock gave, by the regions' own sizes.
    for (const platform::SoundRegion& r : regions)
        if (r.Data) std::memset(r.Data, 0xFF, r.Size);
    if (!step("Unlock()", out.Unlock())) return code;
    out.SetVolume(0);
    if (!step("Play()", out.Play())) return code;
    gOutput = &out;
    gOutput->SetMuted(gMuted);
    return code;
}

platform::SoundOutput* KvrSoundOutputInUse() { return gOutput; }
void KvrForgetSoundOutput() { gOutput = nullptr; }

bool KvrSoundWriteAt(size_t offset, const int16_t* stereo, size_t pairs) {
    if (!gOutput || !stereo || pairs == 0) return false;
    const size_t bytes = pairs * 4;
    if (bytes > KVR_SOUND_BUFFER_BYTES) return false;
    platform::SoundRegion regions[2];
    if (gOutput->Lock(offset % KVR_SOUND_BUFFER_BYTES, bytes, regions) < 0) return false;
    const auto* from = reinterpret_cast<const uint8_t*>(stereo);
    size_t done = 0;
    for (const platform::SoundRegion& r : regions) {
        if (!r.Data) continue;
        const size_t n = r.Size < bytes - done ? r.Size : bytes - done;
        std::memcpy(r.Data, from + done, n);
        done += n;
    }
    return gOutput->Unlock() >= 0 && done == bytes;
}

void KvrSoundMute(bool muted) {
    if (muted == gMuted) return;
    gMuted = muted;
    if (gOutput) gOutput->SetMuted(muted);
}
