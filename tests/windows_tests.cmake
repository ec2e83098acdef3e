# The Windows build's tests. They run under Wine on Linux: CTest starts them
# through CMAKE_CROSSCOMPILING_EMULATOR (see cmake/mingw-i686.cmake), and
# lists the unit tests only when it runs them, so the build needs no Wine.
gtest_discover_tests(addrsieve_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
