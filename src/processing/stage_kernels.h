// Which code runs the routing and boost stages' inner loops: the scalar
// loops, or SSE2/AVX2 bodies chosen at run time as for the equalizer. Every
// choice gives the same bytes; the vector bodies do a prefix of the buffer
// and the scalar loops finish it.
#pragma once

#include <cstdint>

#include "processing/processing.h"

namespace telmarin {

enum class StageKernel { Scalar, Sse2, Avx2 };
bool StageKernelAvailable(StageKernel kernel);
StageKernel StageBestKernel();
// For tests and benchmarks: false, and no change, when unavailable here.
bool StageUseKernel(StageKernel kernel);
StageKernel StageKernelInUse();
const char* StageKernelName(StageKernel kernel);

// A vector kernel's bodies. Each returns how much it did from the start of
// the buffer (samples for the boost, frames for routing); 0 when it has no
// body for that case.
struct StageVectorOps {
    // Whole samples; boost > 10.
    uint32_t (*Boost)(SampleFormat format, uint8_t* buffer, uint32_t count, int32_t boost);
    // Frames of exactly two channels; mode one of 0, 1, 2, 4, 5.
    uint32_t (*RouteStereo)(SampleFormat format, int32_t mode, uint8_t* buffer, uint32_t frames);
};

// The bodies of the kernel in use, or null for the scalar loops.
const StageVectorOps* StageOpsInUse();

#if defined(__x86_64__) || defined(__i386__)
#define TELMARIN_STAGE_X86 1
extern const StageVectorOps kStageSse2Ops;
extern const StageVectorOps kStageAvx2Ops;
#else
#define TELMARIN_STAGE_X86 0
#endif

}  // namespace telmarin
