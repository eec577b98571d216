# Cross-build for 32-bit Windows (i686): compiled and inspected only, as
# 32-bit programs cannot run on the build machines.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TZV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
