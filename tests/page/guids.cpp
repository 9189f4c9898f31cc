// The public header's identifiers, defined once for the test program.
#include <windows.h>
#include <initguid.h>

#include "telmarin/soundtrans.h"
