# What an installation holds beyond the programs and the help file (src/CMakeLists.txt):
# the manual pages, the README and doc/, a desktop entry; and the Debian package that
# CPack makes of the same install rules (cpack -G DEB in the build directory).

set(KESTREL_MAINTAINER "KESTREL developers <kestrel@example.org>"
    CACHE STRING "The Maintainer of the Debian package")

# The manual pages, compressed as Debian installs them.
set(manual_pages "")
foreach(page kestrel.1 kestrel-csv.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${compressed}
                     DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
                     COMMENT "Compressing the manual page ${page}")
  list(APPEND manual_pages ${compressed})
endforeach()

# The package's change log, of the project's version.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTREL_MAINTAINER}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${changelog}
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(kestrel_docs ALL DEPENDS ${manual_pages} ${changelog})

install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The Debian package.
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "the KESTREL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps track of mutual-fund holdings in a terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "KESTREL keeps an investor's mutual-fund holdings: the funds with their NAV and\n"
    "shares, a dated registry of transactions per fund with its breakdown, and\n"
    "three printed reports. It is a full-screen program for an 80 x 25 terminal,\n"
    "and several stations may work on one data directory at once. kestrel-csv\n"
    "exports and imports its data as CSV and as a journal for hledger and ledger.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-client)
include(CPack)
