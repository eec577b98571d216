# Cross-build for 32-bit Windows (i686), the programs' own target (Windows XP
# and later).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TZV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under 32-bit Wine (wine32 from Debian's i386 architecture), on a
# machine whose kernel runs 32-bit programs. Where it runs none (a kernel
# without IA-32 emulation), the build is compiled and its files checked only.
execute_process(COMMAND /usr/lib/wine/wine --version
                RESULT_VARIABLE tzv_wine32_status OUTPUT_QUIET ERROR_QUIET)
if(tzv_wine32_status EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
