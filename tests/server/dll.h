// telmarin.ax loaded from the test's own folder, its entry points by name,
// and programs run beside it.
#pragma once

#include <windows.h>

#include "support/dll.h"
#include "support/process.h"

namespace server_test {

using support::BesideMe;
using support::Dll;
using support::RunProcess;

}  // namespace server_test
