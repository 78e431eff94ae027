// The services the core asks of its host. The core calls the KvrHost*
// functions below; they dispatch through one table that the front end, the
// headless runner or a test installs. The default table answers safely: no
// messages kept, no joypads, files through the C library.
#pragma once
#include <cstddef>
#include <cstdint>

using KvrFileHandle = void*;

constexpr size_t KVR_PATH_MAX = 4096;

struct KvrHostServices {
    void (*Message)(int type, int number, const char* text);
    bool (*BeginFrame)();
    bool (*EndFrame)(int width, int height, bool sixteenBit);
    void (*SetPalette)();
    void (*FrameTick)();
    void (*AutoSaveSRAM)();
    void (*OnReset)();
    void (*SoundLineSync)();
    uint32_t (*ReadJoypad)(int pad);
    bool (*ReadMousePosition)(int pad, int* x, int* y, uint32_t* buttons);
    bool (*ReadSuperScope)(int* x, int* y, uint32_t* buttons);
    KvrFileHandle (*OpenFile)(const char* path, const char* mode);
    size_t (*ReadFile)(void* dest, size_t count, KvrFileHandle file);
    void (*CloseFile)(KvrFileHandle file);
    // Each part buffer holds KVR_PATH_MAX bytes.
    void (*SplitPath)(const char* path, char* drive, char* dir, char* fname, char* ext);
    void (*MakePath)(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
    void (*PollEvents)();
    void (*Trace)(const char* checkpoint);
    void (*PostInit)();
};

// The default table (every entry filled).
const KvrHostServices& KvrDefaultHostServices();
// Install a table; null entries fall back to the default ones.
void KvrInstallHostServices(const KvrHostServices& services);
// The table in use.
extern KvrHostServices KvrHost;

inline void KvrHostMessage(int type, int number, const char* text) { KvrHost.Message(type, number, text); }
inline bool KvrHostBeginFrame() { return KvrHost.BeginFrame(); }
inline bool KvrHostEndFrame(int width, int height, bool sixteenBit) {
    return KvrHost.EndFrame(width, height, sixteenBit);
}
inline void KvrHostSetPalette() { KvrHost.SetPalette(); }
inline void KvrHostFrameTick() { KvrHost.FrameTick(); }
inline void KvrHostAutoSaveSRAM() { KvrHost.AutoSaveSRAM(); }
inline void KvrHostOnReset() { KvrHost.OnReset(); }
inline void KvrHostSoundLineSync() { KvrHost.SoundLineSync(); }
inline uint32_t KvrHostReadJoypad(int pad) { return KvrHost.ReadJoypad(pad); }
inline bool KvrHostReadMousePosition(int pad, int* x, int* y, uint32_t* buttons) {
    return KvrHost.ReadMousePosition(pad, x, y, buttons);
}
inline bool KvrHostReadSuperScope(int* x, int* y, uint32_t* buttons) {
    return KvrHost.ReadSuperScope(x, y, buttons);
}
inline KvrFileHandle KvrHostOpenFile(const char* path, const char* mode) {
    return KvrHost.OpenFile(path, mode);
}
inline size_t KvrHostReadFile(void* dest, size_t count, KvrFileHandle file) {
    return KvrHost.ReadFile(dest, count, file);
}
inline void KvrHostCloseFile(KvrFileHandle file) { KvrHost.CloseFile(file); }
inline void KvrHostSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    KvrHost.SplitPath(path, drive, dir, fname, ext);
}
inline void KvrHostMakePath(char* path, const char* drive, const char* dir, const char* fname,
                            const char* ext) {
    KvrHost.MakePath(path, drive, dir, fname, ext);
}
inline void KvrHostPollEvents() { KvrHost.PollEvents(); }
inline void KvrHostTrace(const char* checkpoint) { KvrHost.Trace(checkpoint); }
inline void KvrHostPostInit() { KvrHost.PostInit(); }

// Path helpers behind the default SplitPath/MakePath: POSIX paths, no drive.
// The directory keeps its trailing '/', the extension has no dot.
void KvrSplitPosixPath(const char* path, char* drive, char* dir, char* fname, char* ext);
void KvrMakePosixPath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
