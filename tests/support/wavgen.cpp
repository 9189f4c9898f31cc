// Writes a deterministic test WAV: the input of the cross-build comparison
// of telmarin-render.
//   telmarin-wavgen OUT.wav BITS CHANNELS RATE FRAMES [float|extensible|extensible-float] [EXTRA_BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/wav.h"

int main(int argc, char** argv) {
    using namespace support;
    if (argc < 6) {
        std::fprintf(stderr, "usage: telmarin-wavgen OUT.wav BITS CHANNELS RATE FRAMES [float|extensible|extensible-float] [EXTRA]\n");
        return 2;
    }
    WavSpec s;
    s.bits = uint16_t(std::atoi(argv[2]));
    s.channels = uint16_t(std::atoi(argv[3]));
    s.rate = uint32_t(std::strtoul(argv[4], nullptr, 10));
    const uint32_t frames = uint32_t(std::strtoul(argv[5], nullptr, 10));
    const char* kind = argc > 6 ? argv[6] : "pcm";
    if (std::strcmp(kind, "float") == 0) s.tag = 3;
    if (std::strncmp(kind, "extensible", 10) == 0) s.tag = 0xFFFE;
    s.floatSubFormat = std::strcmp(kind, "extensible-float") == 0;
    const uint32_t extra = argc > 7 ? uint32_t(std::atoi(argv[7])) : 0;
    const auto bytes = WavBytes(FmtChunk(s), Sweep(s, frames, 12345u + s.channels, extra));
    if (!WriteFileBytes(argv[1], bytes)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
