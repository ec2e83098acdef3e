# Compiler warnings for every target of the project; warnings are errors so
# that the tree stays clean.
function(addrsieve_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2
      -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # GCC 12 reports std::string's operator+ on a literal as an overlapping
      # memcpy at -O2 (a false positive of its own, fixed in GCC 13).
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()
