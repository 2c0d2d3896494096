# Warnings are errors in our own targets only; system headers (Qt, libjpeg, gtest) are
# included as SYSTEM by their imported targets and stay out of it.
function(venule_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
endfunction()
