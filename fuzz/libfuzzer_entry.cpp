// libFuzzer's entry point for the processing pass (built with clang and
// -fsanitize=fuzzer by `make fuzz`).
#include <cstddef>
#include <cstdint>

#include "pass_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telmarin::fuzz::RunCase(data, size);
    return 0;
}
