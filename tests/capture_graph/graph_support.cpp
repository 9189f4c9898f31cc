/*
 * Creates the filter through COM and reads files back as raw bytes; initguid.h comes first so that
 * DEFINE_GUID in later headers defines the identifiers.
 */
#include <initguid.h>

#include "graph_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace capture_graph {

HRESULT CreateTelmarin(IBaseFilter** filter) {
    return CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
}


std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace capture_graph
