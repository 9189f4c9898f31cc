// The white-box filter tests' names for the shared white-box filter and its
// chain of hand-driven pins.
#pragma once

#include "support/peers/white_box.h"

namespace harness {

using FilterObject = peers::WhiteBox;
using peers::Chain;

}  // namespace harness
