# korvane_build_paths(TARGET [KEY VALUE]...): gives TARGET a source file of its
# own, written by the build, that defines the functions of
# tests/support/BuildPaths.h: where the build put its programs, where the
# sources are... Absolute paths kept out of the compile command let every
# other file compile alike from a clone in any folder, so ccache hits.
# KEY is one of the names below; a key left out reads as an empty path.
# VALUE may hold generator expressions ($<TARGET_FILE:...>).
set(KORVANE_BUILD_PATH_KEYS
  TEST_BIN_DIR TestBinDir
  SOURCE_DIR SourceDir
  UPDATER_BINARY UpdaterBinary
  E2E_SCREENSHOTS E2eScreenshots
  WINDOWS_BIN_DIR WindowsBinDir
  WINE WineLoader
  WINE_SCREENSHOTS WineScreenshots)

function(korvane_build_paths target)
  cmake_parse_arguments(PATH "" "TEST_BIN_DIR;SOURCE_DIR;UPDATER_BINARY;E2E_SCREENSHOTS;WINDOWS_BIN_DIR;WINE;WINE_SCREENSHOTS" "" ${ARGN})
  if(PATH_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvane_build_paths(${target}): unknown arguments ${PATH_UNPARSED_ARGUMENTS}")
  endif()
  set(functions "")
  set(keys ${KORVANE_BUILD_PATH_KEYS})
  while(keys)
    list(POP_FRONT keys key function)
    string(APPEND functions "const std::string& ${function}()\n{\n    static const std::string path{R\"korvane(${PATH_${key}})korvane\"};\n    return path;\n}\n\n")
  endwhile()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/build-paths/${target}.cpp)
  file(GENERATE OUTPUT ${output} CONTENT "// Written by cmake/BuildPaths.cmake for ${target}.
#include \"tests/support/BuildPaths.h\"

namespace Korvane::Test
{
${functions}}
")
  target_sources(${target} PRIVATE ${output})
endfunction()
