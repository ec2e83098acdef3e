# ADDRSIEVE_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report aborts the process, so a test that
# triggers one fails.
if(ADDRSIEVE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ADDRSIEVE_FUZZ instruments everything for libFuzzer's coverage feedback as
# well; the fuzz targets themselves link libFuzzer's driver.
if(ADDRSIEVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ADDRSIEVE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++).")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ADDRSIEVE_THREAD_SANITIZE builds everything with ThreadSanitizer, for the
# reading and list threads; a reported race ends the test that caused it.
if(ADDRSIEVE_THREAD_SANITIZE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
