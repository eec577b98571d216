// The system headers of the Windows HID backend, in the order they need.
#pragma once

#include <windows.h>
// windows.h first: these build on its types.
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

// mingw's hidsdi.h declares the HidD_ functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
