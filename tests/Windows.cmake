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

# updater.exe built with the tests' own release key, for signed updates under
# Wine; its resources are the updater's own.
if(TARGET updater)
  korvane_release_keys_source(${CMAKE_CURRENT_BINARY_DIR}/TestReleaseKeys.cpp "${KORVANE_TEST_RELEASE_KEY}")
  add_executable(updater-test-signed WIN32 ${PROJECT_SOURCE_DIR}/updater/Main.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/TestReleaseKeys.cpp ${PROJECT_BINARY_DIR}/updater/updater.rc)
  target_include_directories(updater-test-signed PRIVATE ${PROJECT_SOURCE_DIR}/win32/resources)
  target_link_libraries(updater-test-signed PRIVATE korvane_updater_gui)
  korvane_warnings(updater-test-signed)
endif()

# The programs that the library's suites start, as for Linux (tests/CMakeLists.txt).
set(KORVANE_WINDOWS_TEST_PROGRAMS install_probe)
foreach(name ${KORVANE_WINDOWS_TEST_PROGRAMS})
  add_executable(${name} support/programs/${name}.cpp ${PROJECT_SOURCE_DIR}/win32/resources/manifest.rc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/win32/resources)
  target_link_libraries(${name} PRIVATE korvane_common)
  korvane_warnings(${name})
endforeach()

# A Windows Installer package for the install thread's suite, made by wixl
# (a test package) where it is installed; without it that case is skipped.
find_program(KORVANE_WIXL wixl)
set(KORVANE_WINDOWS_TEST_PACKAGES)
if(KORVANE_WIXL)
  set(package ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/probe_package.msi)
  add_custom_command(OUTPUT ${package}
    COMMAND ${KORVANE_WIXL} -o ${package} ${CMAKE_CURRENT_SOURCE_DIR}/support/packages/probe_package.wxs
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/packages/probe_package.wxs
    VERBATIM)
  add_custom_target(probe_package DEPENDS ${package})
  list(APPEND KORVANE_WINDOWS_TEST_PACKAGES probe_package)
endif()

# The library's threaded suites that make sense on Windows, run under Wine by
# ctest (the toolchain file names Wine as the cross-compiling emulator). Their
# support is the part of tests/support that is not Linux-only, with the Win32
# half of TestPlatform.
set(KORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(korvane_test_support STATIC
  support/NetworkTestHost.cpp
  support/TempDir.cpp
  support/TestCertificates.cpp
  support/TestHttpServer.cpp
  support/TestPlatformWin32.cpp
  support/TestReleaseKey.cpp
  # The tests sign releases as publish-release does.
  ${PROJECT_SOURCE_DIR}/releasefolder/ReleaseSigningKey.cpp)
target_include_directories(korvane_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(korvane_test_support PUBLIC korvane_updatemanager korvane_common gtest ws2_32)
korvane_warnings(korvane_test_support)

set(KORVANE_WINDOWS_SUITES
  updatemanager/src/net/HttpDownloadTest.cpp
  updatemanager/src/net/HttpsDownloadTest.cpp
  updatemanager/src/download/BackgroundDownloaderTest.cpp
  updatemanager/src/install/InstallThreadTest.cpp
  updatemanager/src/UpdateManagerTest.cpp)
foreach(suite ${KORVANE_WINDOWS_SUITES})
  get_filename_component(name ${suite} NAME_WE)
  add_executable(${name} ${suite} ${PROJECT_SOURCE_DIR}/win32/resources/manifest.rc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/win32/resources)
  target_link_libraries(${name} PRIVATE korvane_test_support gtest_main)
  add_dependencies(${name} ${KORVANE_WINDOWS_TEST_PROGRAMS} ${KORVANE_WINDOWS_TEST_PACKAGES})
  korvane_build_paths(${name} TEST_BIN_DIR "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  korvane_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
