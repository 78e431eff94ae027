#include "core/host_services.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "video/renderer.h"

namespace {

// The default answers, one per service under the service's own name.
namespace defaults {
void Message(int, int, const char*) {}
// The host never vetoes a frame.
bool BeginFrame() { return IPPU.RenderThisFrame != 0; }
bool EndFrame(int, int, bool) { return IPPU.RenderThisFrame != 0; }
void SetPalette() {}
void FrameTick() {}
void AutoSaveSRAM() {}
void OnReset() {}
void SoundLineSync() {}
// Present, no buttons.
uint32_t ReadJoypad(int) { return 0x80000000u; }
bool ReadMousePosition(int, int*, int*, uint32_t*) { return false; }
bool ReadSuperScope(int*, int*, uint32_t*) { return false; }
KvrFileHandle OpenFile(const char* path, const char*) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::fopen(path, "rb");
}
size_t ReadFile(void* dest, size_t count, KvrFileHandle file) {
    return file ? std::fread(dest, 1, count, static_cast<FILE*>(file)) : 0;
}
void CloseFile(KvrFileHandle file) {
    if (file) std::fclose(static_cast<FILE*>(file));
}
void SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    KvrSplitPosixPath(path, drive, dir, fname, ext);
}
void MakePath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    KvrMakePosixPath(path, drive, dir, fname, ext);
}
void PollEvents() {}
void Trace(const char*) {}
void PostInit() {}
void SoundOutput(const int16_t*, uint32_t, uint32_t) {}
void TraceCPU(const char*) {}
void TraceAPU(const char*) {}
}  // namespace defaults

constexpr KvrHostServices kDefaults = {
#define KVR_HOST_DEFAULT(R, Name, Params, Args) defaults::Name,
    KVR_HOST_SERVICES(KVR_HOST_DEFAULT)
#undef KVR_HOST_DEFAULT
};

void CopyBounded(char* out, const char* from, size_t n) {
    if (n >= KVR_PATH_MAX) n = KVR_PATH_MAX - 1;
    std::memcpy(out, from, n);
    out[n] = 0;
}

}  // namespace

KvrHostServices KvrHost = kDefaults;

const KvrHostServices& KvrDefaultHostServices() { return kDefaults; }

void KvrInstallHostServices(const KvrHostServices& s) {
    KvrHostServices t = s;
#define KVR_HOST_FILL(R, Name, Params, Args) \
    if (!t.Name) t.Name = kDefaults.Name;
    KVR_HOST_SERVICES(KVR_HOST_FILL)
#undef KVR_HOST_FILL
    KvrHost = t;
}

void KvrSplitPosixPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    drive[0] = dir[0] = fname[0] = ext[0] = 0;
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    CopyBounded(dir, path, static_cast<size_t>(name - path));
    const char* dot = std::strrchr(name, '.');
    if (dot && dot != name) {
        CopyBounded(fname, name, static_cast<size_t>(dot - name));
        CopyBounded(ext, dot + 1, std::strlen(dot + 1));
    } else {
        CopyBounded(fname, name, std::strlen(name));
    }
}

void KvrMakePosixPath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    std::snprintf(path, KVR_PATH_MAX, "%s%s%s%s%s", drive ? drive : "", dir ? dir : "", fname ? fname : "",
                  (ext && ext[0]) ? "." : "", ext ? ext : "");
}
