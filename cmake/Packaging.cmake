# The Debian package: the programs and the encoder library together in
# /usr/lib/strevan (they find each other through RPATH $ORIGIN), links in
# /usr/bin, the service unit, menu entries, manual pages. `cpack -G DEB` in
# the build directory makes strevan_<version>_amd64.deb; scripts/build-deb
# does it from a clean release build.

set(strevan_programs strevan tolvik pms-request clientdb encoder-emulator)
set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out}/bin ${pkg_out}/man)

install(TARGETS ${strevan_programs} RUNTIME DESTINATION lib/strevan)
install(TARGETS InterfaceW412V8 LIBRARY DESTINATION lib/strevan)
# What the manual pages say of the data directory without --data-dir.
if(STREVAN_DATA_DIR)
  set(STREVAN_DEFAULT_DATA_DIR "\\fI${STREVAN_DATA_DIR}\\fR")
else()
  set(STREVAN_DEFAULT_DATA_DIR "the program's directory")
endif()
# Manual pages carry the version and are compressed reproducibly.
function(strevan_install_manual page section)
  configure_file(${pkg}/man/${page}.${section} ${pkg_out}/man/${page}.${section} @ONLY)
  execute_process(COMMAND gzip -9nf ${pkg_out}/man/${page}.${section} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${pkg_out}/man/${page}.${section}.gz DESTINATION share/man/man${section})
endfunction()

foreach(program IN LISTS strevan_programs)
  file(CREATE_LINK ../lib/strevan/${program} ${pkg_out}/bin/${program} SYMBOLIC)
  install(FILES ${pkg_out}/bin/${program} DESTINATION bin)
  strevan_install_manual(${program} 1)
endforeach()
# Every key of Option.ini.
strevan_install_manual(strevan.conf 5)

install(FILES ${pkg}/strevan.service DESTINATION /lib/systemd/system)
install(FILES ${pkg}/strevan.desktop ${pkg}/tolvik.desktop DESTINATION share/applications)
install(FILES ${pkg}/icons/strevan.png ${pkg}/icons/tolvik.png DESTINATION share/icons/hicolor/48x48/apps)
# The README is the whole description for an administrator.
configure_file(${pkg}/changelog ${pkg_out}/changelog COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/README.md ${pkg_out}/README.md COPYONLY)
execute_process(COMMAND gzip -9nf ${pkg_out}/changelog ${pkg_out}/README.md COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${pkg}/copyright ${pkg_out}/changelog.gz ${pkg_out}/README.md.gz DESTINATION share/doc/strevan)
# Lintian cannot see that the few fortifiable calls left unchecked in these
# programs have sizes the compiler proved; see the file.
install(FILES ${pkg}/lintian-overrides DESTINATION share/lintian/overrides RENAME strevan)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME strevan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Strevan developers <strevan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hotel front-desk key-card interface")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Strevan listens on TCP for the hotel's property-management system, issues,\n\
reads and erases guest key cards on a card encoder on a serial port, answers\n\
in XML, writes a daily log and keeps each room's last check-in time. It runs\n\
as a window at the front desk or as the systemd service strevan.service.\n\
Tolvik is a small card demo window over the same encoder library.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries by dpkg-shlibdeps; adduser for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/debian/postinst ${pkg}/debian/prerm ${pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
include(CPack)
