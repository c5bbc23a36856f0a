# Install rules and the two Debian packages (CPack).
#
#   component "server": Korva3Server, both units, the account (sysusers.d), the
#     data folders (tmpfiles.d), the commented settings files in /etc/default;
#     its manual page (help2man, from --help);
#   component "client": Korva3TerClient and its manual page, the desktop
#     entry with its icon, the polkit rule, the client's folders (tmpfiles.d).
#
# Paths follow CMAKE_INSTALL_PREFIX: with /usr (as `make deb` configures) the
# settings go to /etc and the client's folders to /var/lib/korva3; with the
# default /usr/local to /usr/local/etc and /usr/local/var/lib/korva3.
include(GNUInstallDirs)
# Installing (and CPack) takes the programs as built: `make deb` builds only
# the two, not every target.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KORVA_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(KORVA_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
set(KORVA_DOCDIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/korva3server)
# The client keeps its settings, local database, log and update downloads in
# its working folder (platform/Paths.h), which its desktop entry sets: a
# folder of its users, while the program lies under /usr where only root
# writes.
set(KORVA_CLIENT_BASE ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/korva3)
set(KORVA_CLIENT_DIR ${KORVA_CLIENT_BASE}/Korva3TerClient)

set(KORVA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(READ ${CMAKE_SOURCE_DIR}/packaging/unit-sandbox.conf KORVA_UNIT_SANDBOX)
foreach(f korva3server.service korva3srvter.service korva3terclient.desktop korva3terclient.tmpfiles
          Korva3TerClient.1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${f}.in ${KORVA_PACKAGING_OUT}/${f} @ONLY)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/korva3server/conffiles.in
               ${KORVA_PACKAGING_OUT}/korva3server/conffiles @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/korva3terclient/postinst.in
               ${KORVA_PACKAGING_OUT}/korva3terclient/postinst @ONLY)

# Stripping leaves the compiler's .comment and .note sections, which Debian's
# own builds remove (dh_strip).
function(korva_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
endfunction()

# --- server ----------------------------------------------------------------
if(TARGET Korva3Server)
  korva_install_program(Korva3Server server)
  # The manual page, from the program's --help and --version (help2man, from
  # scripts/packages-deb.txt): built by `make deb` (target
  # korva3server_manpage), installed when it has been built.
  find_program(KORVA_HELP2MAN help2man)
  if(KORVA_HELP2MAN)
    add_custom_command(OUTPUT ${KORVA_PACKAGING_OUT}/Korva3Server.1.gz
      COMMAND ${KORVA_HELP2MAN} --no-info --section=1
              "--name=station database server of Korva3 (JSON-RPC over TCP)"
              --include=${CMAKE_SOURCE_DIR}/packaging/Korva3Server.h2m
              --output=${KORVA_PACKAGING_OUT}/Korva3Server.1 $<TARGET_FILE:Korva3Server>
      COMMAND gzip -9nf ${KORVA_PACKAGING_OUT}/Korva3Server.1
      DEPENDS Korva3Server ${CMAKE_SOURCE_DIR}/packaging/Korva3Server.h2m VERBATIM)
    add_custom_target(korva3server_manpage DEPENDS ${KORVA_PACKAGING_OUT}/Korva3Server.1.gz)
  endif()
  install(FILES ${KORVA_PACKAGING_OUT}/Korva3Server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT server OPTIONAL)
endif()
install(FILES ${KORVA_PACKAGING_OUT}/korva3server.service ${KORVA_PACKAGING_OUT}/korva3srvter.service
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES packaging/korva3server.sysusers DESTINATION lib/sysusers.d
        RENAME korva3server.conf COMPONENT server)
install(FILES packaging/korva3server.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME korva3server.conf COMPONENT server)
# They will hold passwords: root only.
install(FILES packaging/default/korva3server packaging/default/korva3srvter
        DESTINATION ${KORVA_SYSCONFDIR}/default
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server)
install(FILES packaging/debian/korva3server/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME korva3server COMPONENT server)

# --- client ----------------------------------------------------------------
if(TARGET Korva3TerClient)
  korva_install_program(Korva3TerClient client)
endif()
execute_process(COMMAND gzip -9nkf ${KORVA_PACKAGING_OUT}/Korva3TerClient.1 COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${KORVA_PACKAGING_OUT}/Korva3TerClient.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT client)
install(FILES ${KORVA_PACKAGING_OUT}/korva3terclient.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT client)
foreach(size 48x48 128x128 256x256)
  install(FILES packaging/icons/${size}/korva3terclient.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}/apps COMPONENT client)
endforeach()
install(FILES packaging/50-korva3srvter.rules
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/polkit-1/rules.d COMPONENT client)
install(FILES ${KORVA_PACKAGING_OUT}/korva3terclient.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME korva3terclient.conf COMPONENT client)

# --- documentation: README, copyright and changelog in each package ----------
set(KORVA_DEB_MAINTAINER "Korva3 maintainers <korva3@korva3.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
foreach(pkg korva3server korva3terclient)
  if(pkg STREQUAL "korva3server")
    set(component server)
  else()
    set(component client)
  endif()
  # Written when installing, with the package version of that moment (under
  # cpack the one it packs, KORVA_DEB_VERSION).
  install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/PackageVersion.cmake\")
    korva_package_version(\"${CMAKE_SOURCE_DIR}\" \"${PROJECT_VERSION}\" version INSTALL)
    korva_package_changelog(\"${CMAKE_SOURCE_DIR}\" ${pkg} \"\${version}\" \"${KORVA_DEB_MAINTAINER}\"
                            \"${KORVA_PACKAGING_OUT}/${pkg}\")" COMPONENT ${component})
  install(FILES ${KORVA_PACKAGING_OUT}/${pkg}/changelog.gz packaging/debian/copyright README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${component})
endforeach()

# --- Debian packages ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korva3)
set(CPACK_PACKAGE_VENDOR "Korva3")
# The package version is the sources' when cpack packs (PackageVersion.cmake).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVA_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library dependencies come from dpkg-shlibdeps; these are what it cannot see.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME korva3server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/korva3server/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/korva3server/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/korva3server/postrm
    ${KORVA_PACKAGING_OUT}/korva3server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack indents the lines after the first, and turns an empty line into " .".
set(CPACK_COMPONENT_SERVER_DESCRIPTION
"Korva3 station database server
Korva3Server keeps the SQLite database files of a vehicle technical-inspection
station and offers them to clients over JSON-RPC 1.0 on TCP port 5010, behind
an administrator and a service password.

The package holds the program and two systemd units: korva3server, the
station's server, and korva3srvter, the field server that Korva3TerClient
starts and stops on a field PC. Neither is enabled on installation.")
# The client runs its field server on the same PC, its SQLite driver is a Qt
# plugin, and Qt's own Slovenian texts come as a data package.
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME korva3terclient)
# korva3server of the same version comes first (CPackProject.cmake.in).
set(KORVA_CLIENT_DEPENDS "libqt5sql5-sqlite, qttranslations5-l10n, polkitd, systemd")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA
    ${KORVA_PACKAGING_OUT}/korva3terclient/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/korva3terclient/postrm)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"Korva3 field client for vehicle technical inspections
Korva3TerClient is the desktop client (Qt, in Slovenian) with which inspectors
and administrators of a technical-inspection station work in the field: it
talks to the station's Korva3Server and to the field server on the same PC,
imports field inspections into the station and copies the station's tables
to the field server.

Members of the group korva3ter may run it and start and stop the field
server.")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake.in ${KORVA_PACKAGING_OUT}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${KORVA_PACKAGING_OUT}/CPackProject.cmake)
include(CPack)
