// The public header's identifiers, defined once for the interface tests
// (which take nothing of ours but that header).
#include <windows.h>
#include <initguid.h>

#include "telmarin/soundtrans.h"
