# The Windows build's tests. On Linux they run under Wine: CTest starts them
# through CMAKE_CROSSCOMPILING_EMULATOR (see cmake/mingw-i686.cmake) and
# lists the unit tests only when it runs them, so building needs no Wine.
gtest_discover_tests(addrsieve_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# Programs that need a console: under Wine, on a pseudo-terminal.
function(addrsieve_console_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE addrsieve_core GTest::gtest GTest::gtest_main)
  addrsieve_set_warnings(${name})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/on_console.sh
                                  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# The display and standard output on a real console, read back cell by cell.
addrsieve_console_test(addrsieve_win32_console_tests win32_console_test.cpp)

# End-to-end runs of addrsieve.exe, found beside the tests' folder.
addrsieve_console_test(addrsieve_win32_e2e_tests win32_e2e_test.cpp)
file(RELATIVE_PATH addrsieve_exe_from_tests ${CMAKE_CURRENT_BINARY_DIR}
     ${CMAKE_BINARY_DIR}/addrsieve.exe)
target_compile_definitions(addrsieve_win32_e2e_tests PRIVATE
  ADDRSIEVE_EXE_FROM_TESTS="${addrsieve_exe_from_tests}")
add_dependencies(addrsieve_win32_e2e_tests addrsieve)

# A program that holds a file open, as an indexer or a mail client would,
# while the end-to-end tests run addrsieve.exe on it.
add_executable(addrsieve_win32_file_holder win32_file_holder.cpp)
addrsieve_set_warnings(addrsieve_win32_file_holder)
add_dependencies(addrsieve_win32_e2e_tests addrsieve_win32_file_holder)
