# Cross-build for 32-bit Windows (i686), the programs' own target (Windows XP
# and later).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TZV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under 32-bit Wine (wine32 from Debian's i386 architecture).
# Whether this machine's kernel can run it (IA-32 emulation) does not matter
# here: tests/win32/run_under_wine.sh runs the suites on this machine where it
# can, in the test guest where it cannot. Nothing runs Wine while building.
if(EXISTS /usr/lib/wine/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
