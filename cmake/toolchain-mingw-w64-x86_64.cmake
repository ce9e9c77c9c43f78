# Cross build for 64-bit Windows, for build machines that cannot run 32-bit
# code (the product itself is 32-bit): the i686 toolchain with another target.
set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(KORVANE_MINGW_PROCESSOR AMD64)
set(KORVANE_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64-i686.cmake)
