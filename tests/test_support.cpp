#include "tests/test_support.h"

#include <sys/stat.h>

#include "audio/sound_unit.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/renderer.h"

void KvrTestStartMachine() {
    static uint16_t mainBuffer[KVR_SCREEN_WIDTH * KVR_SCREEN_LINES];
    static uint16_t subBuffer[KVR_SCREEN_WIDTH * KVR_SCREEN_LINES];
    static uint8_t depth[KVR_SCREEN_WIDTH * KVR_SCREEN_LINES];
    static uint8_t subDepth[KVR_SCREEN_WIDTH * KVR_SCREEN_LINES];
    static bool started;
    KvrSetStartupSettings();
    if (!started) {
        started = Memory.Init() && KvrInitAPU();
        KvrSetRenderBuffers(mainBuffer, subBuffer, depth, subDepth, 512);
        KvrGraphicsInit();
    }
    KvrSetSoundMute(true);
}

std::string KvrCorpusPath(const std::string& relative) {
    const std::string path = std::string(LUMIVANE_SHARED_DIR) + "/roms/" + relative;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}
