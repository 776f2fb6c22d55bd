# Installation and the Debian package. `cmake --install` puts the CGI
# program in lib/cgi-bin, the guides in share/doc/quib, the demo in
# share/quib/demo and any man page in share/man; `cpack` (or the target
# "package") builds quib_VERSION_ARCH.deb with the prefix /usr, so that the
# program lands in Debian's /usr/lib/cgi-bin.
include(GNUInstallDirs)

install(TARGETS quib RUNTIME DESTINATION lib/cgi-bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quib/demo
  FILES_MATCHING PATTERN "*.qib" PATTERN "*.sql" PATTERN "*.conf")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/demo/serve.sh ${CMAKE_SOURCE_DIR}/demo/run.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quib/demo)
file(GLOB QUIB_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1 ${CMAKE_SOURCE_DIR}/docs/*.1)
if(QUIB_MAN_PAGES)
  install(FILES ${QUIB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quib)
set(CPACK_PACKAGE_VERSION 2.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web-page template engine run as a CGI program")
set(CPACK_PACKAGE_DESCRIPTION "quib runs .qib pages (HTML with typed variables, branches, loops,
procedures, includes, dates, pictures and SQL over ODBC) for a web server, in
classic CGI mode or as the handler of .qib files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quib developers")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The driver manager is loaded at the first connection, so no linker
# dependency names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libodbc2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lighttpd | apache2 | nginx, odbc-postgresql")
include(CPack)
