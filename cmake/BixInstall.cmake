# The native build's install and its Debian package (cpack -G DEB, which
# scripts/package runs):
#   bin/bixarc
#   share/bixarc/win32/bixsfx.exe, share/bixarc/win64/bixsfx.exe  the modules
#   share/man/man1/bixarc.1
#   share/bash-completion/completions/bixarc
#   share/doc/bixarc/README.md, share/doc/bixarc/copyright
# The modules are taken from the Windows build folders beside this one
# (build/win32, build/win64): build those first. Each is installed where it
# was built; the install fails when neither was.
include(GNUInstallDirs)

set(BIX_MODULE_BUILD_ROOT ${CMAKE_BINARY_DIR}/.. CACHE PATH
    "The folder holding the Windows build folders win32/ and win64/ whose bixsfx.exe are installed")

install(TARGETS bixarc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(module_win32 ${BIX_MODULE_BUILD_ROOT}/win32/bixsfx.exe)
set(module_win64 ${BIX_MODULE_BUILD_ROOT}/win64/bixsfx.exe)
install(CODE "
  if(NOT EXISTS \"${module_win32}\" AND NOT EXISTS \"${module_win64}\")
    message(FATAL_ERROR \"No self-extractor module to install: neither ${module_win32} nor ${module_win64} \"
                        \"exists (build them first: scripts/build win32 win64)\")
  endif()")
foreach(flavour win32 win64)
  install(FILES ${module_${flavour}} DESTINATION ${CMAKE_INSTALL_DATADIR}/bixarc/${flavour} OPTIONAL)
endforeach()

set(BIXARC_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/tools/bixarc/bixarc.1 ${CMAKE_BINARY_DIR}/bixarc.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bixarc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/tools/bixarc/bixarc-completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME bixarc)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENCE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bixarc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archiver that makes Windows self-extracting installers")
set(CPACK_PACKAGE_DESCRIPTION "bixarc creates, lists, tests and extracts Bix archives, and joins them to
the self-extractor module bixsfx.exe (32-bit and 64-bit Windows), so that
Windows installers can be built on Linux.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Bixarc developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies come from the libraries bixarc links: libc alone (the C++
# runtime is linked in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
