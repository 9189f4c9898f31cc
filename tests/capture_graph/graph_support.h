// Graph plumbing for the capture graph tests: the shared graph helpers, the
// registered filter, and reads of the files it wrote.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/com.h"
#include "support/graph.h"
#include "support/text.h"
#include "telmarin/soundtrans.h"

namespace capture_graph {

using support::ComScope;
using support::Graph;
using support::ComPtr;

// How long a file may take to play to its end.
const DWORD kEndTimeoutMs = 60000;

HRESULT CreateTelmarin(IBaseFilter** filter);

using support::Narrow;
std::vector<uint8_t> ReadFile(const std::string& path);
using support::U16At;
using support::U32At;

}  // namespace capture_graph
