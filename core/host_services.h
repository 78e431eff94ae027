// The services the core asks of its host. The core calls the KvrHost*
// functions below; they dispatch through one table that the front end, the
// headless runner or a test installs. The default table answers safely: no
// messages kept, no joypads, files through the C library.
#pragma once
#include <cstddef>
#include <cstdint>

using KvrFileHandle = void*;

constexpr size_t KVR_PATH_MAX = 4096;

// The one list of services: result, name, parameters, arguments. The table,
// its defaults, the installer and the KvrHost* wrappers all come from it.
// SplitPath and MakePath part buffers hold KVR_PATH_MAX bytes.
#define KVR_HOST_SERVICES(X)                                                                                \
    X(void, Message, (int type, int number, const char* text), (type, number, text))                        \
    X(bool, BeginFrame, (), ())                                                                             \
    X(bool, EndFrame, (int width, int height, bool sixteenBit), (width, height, sixteenBit))                \
    X(void, SetPalette, (), ())                                                                             \
    X(void, FrameTick, (), ())                                                                              \
    X(void, AutoSaveSRAM, (), ())                                                                           \
    X(void, OnReset, (), ())                                                                                \
    X(void, SoundLineSync, (), ())                                                                          \
    X(uint32_t, ReadJoypad, (int pad), (pad))                                                               \
    X(bool, ReadMousePosition, (int pad, int* x, int* y, uint32_t* buttons), (pad, x, y, buttons))          \
    X(bool, ReadSuperScope, (int* x, int* y, uint32_t* buttons), (x, y, buttons))                           \
    X(KvrFileHandle, OpenFile, (const char* path, const char* mode), (path, mode))                          \
    X(size_t, ReadFile, (void* dest, size_t count, KvrFileHandle file), (dest, count, file))                \
    X(void, CloseFile, (KvrFileHandle file), (file))                                                        \
    X(void, SplitPath, (const char* path, char* drive, char* dir, char* fname, char* ext),                  \
      (path, drive, dir, fname, ext))                                                                       \
    X(void, MakePath, (char* path, const char* drive, const char* dir, const char* fname, const char* ext), \
      (path, drive, dir, fname, ext))                                                                       \
    X(void, PollEvents, (), ())                                                                             \
    X(void, Trace, (const char* checkpoint), (checkpoint))                                                  \
    X(void, PostInit, (), ())                                                                               \
    /* The samples of a finished frame: `frames` stereo pairs at `rate` Hz. */                              \
    X(void, SoundOutput, (const int16_t* samples, uint32_t frames, uint32_t rate), (samples, frames, rate)) \
    /* One line per instruction while the traces are on (core/machine.h). */                                \
    X(void, TraceCPU, (const char* line), (line))                                                           \
    X(void, TraceAPU, (const char* line), (line))

struct KvrHostServices {
#define KVR_HOST_FIELD(R, Name, Params, Args) R(*Name) Params;
    KVR_HOST_SERVICES(KVR_HOST_FIELD)
#undef KVR_HOST_FIELD
};

// The default table (every entry filled).
const KvrHostServices& KvrDefaultHostServices();
// Install a table; null entries fall back to the default ones.
void KvrInstallHostServices(const KvrHostServices& services);
// The table in use.
extern KvrHostServices KvrHost;

#define KVR_HOST_WRAPPER(R, Name, Params, Args) \
    inline R KvrHost##Name Params { return KvrHost.Name Args; }
KVR_HOST_SERVICES(KVR_HOST_WRAPPER)
#undef KVR_HOST_WRAPPER

// Path helpers behind the default SplitPath/MakePath: POSIX paths, no drive.
// The directory keeps its trailing '/', the extension has no dot.
void KvrSplitPosixPath(const char* path, char* drive, char* dir, char* fname, char* ext);
void KvrMakePosixPath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
