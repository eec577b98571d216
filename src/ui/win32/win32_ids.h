// The shared control and resource ids for Windows code. windows.h defines
// IDOK and IDCANCEL as macros, which would rewrite the constants of the same
// names in resource_ids.h; the constants (same numbers) take their place.
#pragma once

#include <windows.h>
#undef IDOK
#undef IDCANCEL

#include "ui/resource_ids.h"
