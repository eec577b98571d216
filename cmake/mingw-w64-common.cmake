# What both Windows cross-builds share, with Debian's mingw-w64 (the -posix
# thread model: std::thread and std::mutex need it). The target's toolchain
# file sets CMAKE_SYSTEM_PROCESSOR and TZV_MINGW_TRIPLET, then includes this.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TZV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TZV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TZV_MINGW_TRIPLET}-windres)

# Self-contained programs: no libstdc++, libgcc or winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${TZV_MINGW_TRIPLET} ${GTest_DIR}/../../..)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
