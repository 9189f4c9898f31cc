// Everything of the base classes in one include.
#pragma once

#include "baseclasses/unknown.h"
#include "baseclasses/mediatype.h"
#include "baseclasses/filter.h"
#include "baseclasses/pins.h"
#include "baseclasses/allocator.h"
#include "baseclasses/seeking.h"
#include "baseclasses/transform.h"
#if __has_include("baseclasses/classfactory.h")
#include "baseclasses/classfactory.h"
#endif
#if __has_include("baseclasses/propertypage.h")
#include "baseclasses/propertypage.h"
#endif
