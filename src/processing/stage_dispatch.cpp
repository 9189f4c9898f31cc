// The routing and boost kernel in use: the best this processor has, chosen
// once, unless a test or benchmark asks for another.
#include <atomic>

#include "processing/stage_kernels.h"

namespace telmarin {

namespace {

bool CpuHasAvx2() {
#if TELMARIN_STAGE_X86
    // Also checks that the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

struct Entry {
    bool available;
    const StageVectorOps* ops;
};

Entry EntryOf(StageKernel kernel) {
    switch (kernel) {
    case StageKernel::Scalar: return {true, nullptr};
#if TELMARIN_STAGE_X86
    case StageKernel::Sse2: return {true, &kStageSse2Ops};
    case StageKernel::Avx2: return {CpuHasAvx2(), &kStageAvx2Ops};
#endif
    default: return {false, nullptr};
    }
}

struct Choice {
    std::atomic<const StageVectorOps*> ops;
    std::atomic<StageKernel> kind;
    Choice() : ops(EntryOf(StageBestKernel()).ops), kind(StageBestKernel()) {}
};

Choice& Current() {
    static Choice choice;  // set once, on first use
    return choice;
}

}  // namespace

bool StageKernelAvailable(StageKernel kernel) { return EntryOf(kernel).available; }

StageKernel StageBestKernel() {
    if (StageKernelAvailable(StageKernel::Avx2)) return StageKernel::Avx2;
    if (StageKernelAvailable(StageKernel::Sse2)) return StageKernel::Sse2;
    return StageKernel::Scalar;
}

bool StageUseKernel(StageKernel kernel) {
    const Entry e = EntryOf(kernel);
    if (!e.available) return false;
    Current().ops.store(e.ops, std::memory_order_relaxed);
    Current().kind.store(kernel, std::memory_order_relaxed);
    return true;
}

StageKernel StageKernelInUse() { return Current().kind.load(std::memory_order_relaxed); }

const StageVectorOps* StageOpsInUse() { return Current().ops.load(std::memory_order_relaxed); }

const char* StageKernelName(StageKernel kernel) {
    switch (kernel) {
    case StageKernel::Scalar: return "scalar";
    case StageKernel::Sse2: return "sse2";
    case StageKernel::Avx2: return "avx2";
    }
    return "?";
}

}  // namespace telmarin
