// Everything of the base classes in one include.
#pragma once

#include "baseclasses/unknown.h"
#include "baseclasses/mediatype.h"
#include "baseclasses/filter.h"
#include "baseclasses/pins.h"
#include "baseclasses/allocator.h"
#include "baseclasses/seeking.h"
#include "baseclasses/transform.h"
#include "baseclasses/classfactory.h"
#include "baseclasses/propertypage.h"
