# Warnings for our own targets only; third-party module sources (JUCE) keep their defaults.
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
