// A stand-in MP3 encoder module with the BladeEnc-style entry points. It
// "encodes" by copying the 16-bit samples it is given to its output, so a
// test can see exactly what reached the library, and it logs every call to
// the file named by TELMARIN_FAKE_ENCODER_LOG. Behaviour is chosen through
// TELMARIN_FAKE_ENCODER, a space-separated list of:
//   init-fails  encode-empty  deinit-fails  encode-fails-at=K (K-th chunk)
//   spc=N (samples per call)  out=N (output buffer size)
// Built in variants without beVersion or without beWriteVBRHeader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#define FAKE_CDECL __cdecl
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_CDECL
#endif

namespace {

std::string Env(const char* name) {
#ifdef _WIN32
    char buffer[1024];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

void Log(const std::string& line) {
    const std::string path = Env("TELMARIN_FAKE_ENCODER_LOG");
    if (path.empty()) return;
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool Has(const char* flag) {
    const std::string all = " " + Env("TELMARIN_FAKE_ENCODER") + " ";
    return all.find(std::string(" ") + flag + " ") != std::string::npos;
}

// The value of "name=N", or fallback.
unsigned long Number(const char* name, unsigned long fallback) {
    const std::string all = " " + Env("TELMARIN_FAKE_ENCODER");
    const std::string key = std::string(" ") + name + "=";
    const size_t at = all.find(key);
    return at == std::string::npos ? fallback : std::strtoul(all.c_str() + at + key.size(), nullptr, 10);
}

struct Stream {
    uint32_t outputSize;
    unsigned long chunks;
};

void Loaded() { Log("load"); }
void Unloaded() { Log("unload"); }

}  // namespace

FAKE_EXPORT uint32_t FAKE_CDECL beInitStream(void* config, uint32_t* samplesPerCall,
                                             uint32_t* outputSize, uintptr_t* stream) {
    std::string line = "init config=";
    const uint8_t* bytes = static_cast<const uint8_t*>(config);
    char hex[3];
    for (int i = 0; i < 331; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        line += hex;
    }
    Log(line + " spc=" + std::to_string(*samplesPerCall) + " out=" + std::to_string(*outputSize));
    if (Has("init-fails")) return 1;
    *samplesPerCall = static_cast<uint32_t>(Number("spc", 2304));
    *outputSize = static_cast<uint32_t>(Number("out", *samplesPerCall * 2));
    *stream = reinterpret_cast<uintptr_t>(new Stream{*outputSize, 0});
    return 0;
}

FAKE_EXPORT uint32_t FAKE_CDECL beEncodeChunk(uintptr_t handle, uint32_t samples, int16_t* pcm,
                                              uint8_t* output, uint32_t* outputBytes) {
    Stream* s = reinterpret_cast<Stream*>(handle);
    Log("encode n=" + std::to_string(samples) + " preset=" + std::to_string(*outputBytes));
    ++s->chunks;
    if (s->chunks == Number("encode-fails-at", 0)) return 1;
    if (Has("encode-empty")) {
        *outputBytes = 0;
        return 0;
    }
    if (samples * 2u > s->outputSize) {
        Log("overflow");
        return 2;
    }
    std::memcpy(output, pcm, samples * 2u);
    *outputBytes = samples * 2u;
    return 0;
}

FAKE_EXPORT uint32_t FAKE_CDECL beDeinitStream(uintptr_t, uint8_t* output, uint32_t* outputBytes) {
    Log("deinit preset=" + std::to_string(*outputBytes));
    if (Has("deinit-fails")) return 1;
    std::memcpy(output, "END.", 4);
    *outputBytes = 4;
    return 0;
}

FAKE_EXPORT uint32_t FAKE_CDECL beCloseStream(uintptr_t handle) {
    Log("close");
    delete reinterpret_cast<Stream*>(handle);
    return 0;
}

// Opens the finished file by name, as the real library does, reports the
// size it finds and marks the file's first bytes.
FAKE_EXPORT uint32_t FAKE_CDECL beWriteInfoTag(uintptr_t, const char* path) {
    std::FILE* f = std::fopen(path, "r+b");
    if (f == nullptr) {
        Log(std::string("infotag ") + path + " unopenable");
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("TAG!", 1, 4, f);
    std::fclose(f);
    Log(std::string("infotag ") + path + " size=" + std::to_string(size));
    return 0;
}

#ifndef FAKE_WITHOUT_VERSION
FAKE_EXPORT void FAKE_CDECL beVersion(void*) { Log("version"); }
#endif

#ifndef FAKE_WITHOUT_VBR_HEADER
FAKE_EXPORT uint32_t FAKE_CDECL beWriteVBRHeader(const char*) {
    Log("vbrheader");
    return 0;
}
#endif

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Loaded();
    if (reason == DLL_PROCESS_DETACH) Unloaded();
    return TRUE;
}
#else
__attribute__((constructor)) static void OnLoad() { Loaded(); }
__attribute__((destructor)) static void OnUnload() { Unloaded(); }
#endif
