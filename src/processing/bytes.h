// Little-endian bytes read and written one at a time: media samples, wave
// format blocks and file headers promise no alignment, so every access goes
// byte by byte or through memcpy. The one set of these helpers in src/ and
// tools/.
#pragma once

#include <cstdint>
#include <cstring>

namespace telmarin {
namespace bytes {

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU24(uint8_t* p, uint32_t v) {
    StoreU16(p, v);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    StoreU16(p, v);
    StoreU16(p + 2, v >> 16);
}

// Signed samples: the value's low bytes, sign taken from the top bit of the
// last one.
inline int32_t Load16(const uint8_t* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t Load24(const uint8_t* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}
inline int32_t Load32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
inline void Store16(uint8_t* p, int32_t v) { StoreU16(p, static_cast<uint32_t>(v)); }
inline void Store24(uint8_t* p, int32_t v) { StoreU24(p, static_cast<uint32_t>(v)); }
inline void Store32(uint8_t* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }

inline float LoadFloat(const uint8_t* p) {
    const uint32_t u = LoadU32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline void StoreFloat(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    StoreU32(p, u);
}

}  // namespace bytes
}  // namespace telmarin
