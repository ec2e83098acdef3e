# Installation and packages. `cmake --install` puts the program in bin/ and
# its manual page in share/man/man1/; `cpack -G DEB` wraps the same files in
# a Debian package named after the project's version.
include(GNUInstallDirs)

install(TARGETS addrsieve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES addrsieve.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME addrsieve)
set(CPACK_PACKAGE_VENDOR "the addrsieve developers")
set(CPACK_PACKAGE_CONTACT "addrsieve developers <developers@addrsieve.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "harvest every unique e-mail address from files into a sorted list")
set(CPACK_STRIP_FILES ON)
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
endif()
# `make package_source`: the tracked tree only, without builds or corpora.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/build[^/]*/" "/out/" "/bench/corpus/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://addrsieve.example.org")
# The dependencies are read off the binary by dpkg-shlibdeps (dpkg-dev), at
# the library versions it was built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships manual pages compressed; the plain page stays what
# `cmake --install` puts down.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-man.cmake)

include(CPack)
