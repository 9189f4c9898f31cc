// The stages as the pass calls them: on the format description made once
// and the settings it chose, rather than on the state's fields.
#pragma once

#include <cstdint>

#include "processing/processing.h"

namespace telmarin {

// Routing of whole frames of the given channel count, in place.
void RouteBuffer(SampleFormat format, uint32_t channels, int32_t mode, uint8_t* buffer, uint32_t length);
// The boost of every whole sample, in place; boost <= 10 does nothing.
void BoostBuffer(SampleFormat format, int32_t boost, uint8_t* buffer, uint32_t length);
// The state's description, made again only where InputFormat was written
// without AdoptFormat. Under the lock.
const StreamFormat& FormatInUse(ProcessingState& state);

}  // namespace telmarin
