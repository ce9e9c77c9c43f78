# Cross build for 32-bit Windows with Debian's mingw-w64. The "-posix" compilers
# use the winpthreads threading model; the default ones have no std::thread.
# toolchain-mingw-w64-x86_64.cmake reuses this file for a 64-bit build.
if(NOT KORVANE_MINGW_TRIPLE)
  set(KORVANE_MINGW_TRIPLE i686-w64-mingw32)
  set(KORVANE_MINGW_PROCESSOR x86)
  set(KORVANE_WINE_LOADER wine) # the 32-bit loader (through Debian's "wine" wrapper)
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KORVANE_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libgcc, libstdc++ or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the tests on a Linux build machine, unless the caller names another emulator.
find_program(KORVANE_WINE NAMES ${KORVANE_WINE_LOADER} PATHS /usr/lib/wine)
if(KORVANE_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})
endif()
