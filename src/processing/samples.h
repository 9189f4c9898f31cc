// Little-endian sample access shared by the stages. Buffers come from media
// samples with no alignment promise, so every access goes byte by byte or
// through memcpy.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace telmarin {
namespace samples {

inline int32_t Load16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void Store16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Sign taken from the top bit of the third byte.
inline int32_t Load24(const uint8_t* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}
inline void Store24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

inline int32_t Load32(const uint8_t* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(u);
}
inline void Store32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

inline float LoadFloat(const uint8_t* p) {
    uint32_t u = static_cast<uint32_t>(Load32(p));
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline void StoreFloat(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    Store32(p, static_cast<int32_t>(u));
}

// Limits a float result to full scale; NaN, which has no sign to saturate
// toward, becomes silence.
inline float LimitUnit(double v) {
    if (v < -1.0) return -1.0f;
    if (v > 1.0) return 1.0f;
    if (v != v) return 0.0f;
    return static_cast<float>(v);
}

}  // namespace samples
}  // namespace telmarin
