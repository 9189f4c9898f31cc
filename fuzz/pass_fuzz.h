// One fuzz case for the processing pass: the bytes describe an accepted
// input format and a run of settings changes and buffers; the run goes
// through ProcessingPass once per equalizer kernel, each with the routing and
// boost bodies of its instruction set. Aborts (with a line on stderr saying
// what differed) when the kernels' outputs differ in a single
// bit, when the pass wrote its input, or when the capture tap was handed
// other bytes than went to the output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telmarin {
namespace fuzz {

struct Counts {
    uint64_t cases = 0;
    uint64_t buffers = 0;  // per kernel
    uint64_t bytes = 0;    // per kernel
    int kernels = 0;       // compared in the last case
};

// Whether "the input is never written" is checked. By default it is when
// ProcessingPass takes its input as const, as its contract says; the
// environment variable TELMARIN_FUZZ_CHECK_INPUT=0 or 1 overrides that.
bool InputCheckEnabled();

void RunCase(const uint8_t* data, size_t size);
const Counts& TotalCounts();

}  // namespace fuzz
}  // namespace telmarin
