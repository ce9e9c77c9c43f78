# Given to POCO's build as CMAKE_PROJECT_INCLUDE. Most of a POCO source's
# compile time is spent parsing windows.h and the standard library through
# Poco/Foundation.h, for every one of its ~470 files; a precompiled header per
# library parses them once (about a third of the time at -O0).
function(korvane_precompile_poco_headers)
  foreach(library IN ITEMS Foundation Net NetSSL Crypto Zip Util)
    if(TARGET ${library})
      # C sources (the bundled PCRE and zlib) keep their own headers.
      target_precompile_headers(${library} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:<Poco/Foundation.h$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<set$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<deque$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<istream$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<ostream$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<sstream$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<algorithm$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<mutex$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<atomic$<ANGLE-R>>")
    endif()
  endforeach()
endfunction()
# After every library of the tree is defined.
cmake_language(DEFER CALL korvane_precompile_poco_headers)
