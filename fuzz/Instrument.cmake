# Fuzzer builds: every library of the project is instrumented for libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; fuzz/ links the engine.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KORVANE_BUILD_FUZZERS needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)")
endif()
if(NOT KORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVANE_BUILD_FUZZERS brings its own sanitizers: leave KORVANE_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
