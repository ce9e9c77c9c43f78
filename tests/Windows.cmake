# The Windows build's test programs: the small programs that the updater's
# run under Wine installs and starts again (tests/updater/wine/programs). Each
# carries the manifest, so Windows reports its real version to it.
set(KORVANE_WINE_PROGRAMS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/updater/wine/programs)
file(GLOB KORVANE_WINE_PROGRAMS CONFIGURE_DEPENDS ${KORVANE_WINE_PROGRAMS_DIR}/*.cpp)
foreach(src ${KORVANE_WINE_PROGRAMS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${PROJECT_SOURCE_DIR}/win32/resources/manifest.rc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/win32/resources)
  target_link_libraries(${name} PRIVATE korvane_common)
  korvane_warnings(${name})
endforeach()
