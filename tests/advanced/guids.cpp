// The public header's identifiers, defined once for these tests.
#include <windows.h>
#include <initguid.h>

#include "telmarin/soundtrans.h"
