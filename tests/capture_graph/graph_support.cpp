#include <initguid.h>

#include "graph_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace capture_graph {

HRESULT CreateTelmarin(IBaseFilter** filter) {
    return CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
}


std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t o) {
    if (o + 4 > b.size()) throw std::out_of_range("U32At");
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

uint16_t U16At(const std::vector<uint8_t>& b, size_t o) {
    if (o + 2 > b.size()) throw std::out_of_range("U16At");
    return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}

}  // namespace capture_graph
