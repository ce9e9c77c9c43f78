# JUCE for the Windows build. Debian's juce-modules-source has no bundled
# libpng and libjpeg (and there is no mingw build of either), so the modules
# come from a copy with win32/patches/juce applied, which scripts/build-windows.sh
# makes once per machine. Its module targets are made with JUCE's own CMake
# functions, as JUCEConfig.cmake does for the system's modules.
set(KORVANE_JUCE_MODULES_DIR "" CACHE PATH "JUCE modules with win32/patches/juce applied")
if(NOT EXISTS "${KORVANE_JUCE_MODULES_DIR}/juce_graphics/image_formats/juce_NoCodecLoaders.cpp")
  message(FATAL_ERROR "KORVANE_JUCE_MODULES_DIR must name the patched JUCE modules (scripts/build-windows.sh makes them)")
endif()
file(GLOB KORVANE_JUCE_CMAKE_DIRS LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-*)
find_file(KORVANE_JUCE_MODULE_SUPPORT JUCEModuleSupport.cmake
  PATHS ${KORVANE_JUCE_CMAKE_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KORVANE_JUCE_MODULE_SUPPORT)
  message(FATAL_ERROR "JUCE's CMake support files were not found: install juce-modules-source")
endif()
include(${KORVANE_JUCE_MODULE_SUPPORT})
foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
  juce_add_module(${KORVANE_JUCE_MODULES_DIR}/${module} ALIAS_NAMESPACE juce)
endforeach()
set(JUCE_MODULES_DIR ${KORVANE_JUCE_MODULES_DIR})

# juce_core reads and writes zip data through zlib: the static library of
# Debian's mingw zlib, not its DLL.
find_library(KORVANE_ZLIB NAMES libz.a)
if(NOT KORVANE_ZLIB)
  message(FATAL_ERROR "The static mingw zlib was not found: install libz-mingw-w64-dev")
endif()
