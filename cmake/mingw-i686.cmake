# Cross-compiles for 32-bit Windows with mingw-w64 (Debian: the
# g++-mingw-w64-i686-posix package). The -posix flavour is the one whose C++
# runtime has std::thread and std::mutex. Linked statically, the executable
# needs no MinGW runtime DLLs beside it: it imports only KERNEL32 and msvcrt.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# Test programs built this way run under Wine: CTest starts them through
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(addrsieve_mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${addrsieve_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${addrsieve_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${addrsieve_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${addrsieve_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(addrsieve_wine wine)
  if(addrsieve_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${addrsieve_wine})
  endif()
endif()
