# Installation and the Debian package: the program, its manual page, and the copyright and
# changelog files that Debian expects in /usr/share/doc/norvale.
include(GNUInstallDirs)

# Debian ships manuals and changelogs compressed with gzip -9n (no name or time stamp inside, so
# the bytes do not change from build to build).
find_program(NORVALE_GZIP gzip REQUIRED)
set(norvale_doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${norvale_doc}/norvale.1.gz ${norvale_doc}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${norvale_doc}
  COMMAND ${NORVALE_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/norvale.1 > ${norvale_doc}/norvale.1.gz
  COMMAND ${NORVALE_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog > ${norvale_doc}/changelog.gz
  DEPENDS doc/norvale.1 doc/changelog
  VERBATIM)
add_custom_target(norvale_doc ALL DEPENDS ${norvale_doc}/norvale.1.gz ${norvale_doc}/changelog.gz)

# The changelog's newest entry names the version being packaged; a forgotten entry stops here.
file(STRINGS doc/changelog norvale_changelog_head LIMIT_COUNT 1)
if(NOT norvale_changelog_head MATCHES "^norvale \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog starts with '${norvale_changelog_head}', not version ${PROJECT_VERSION}")
endif()

install(TARGETS norvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${norvale_doc}/norvale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright ${norvale_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(NORVALE_MAINTAINER "norvale maintainers <maintainers@users.noreply.c-seed-5c0c6de6.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NORVALE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-machine check that WebRTC audio gets through")
# CPack writes this into a CMake file unescaped: no double quotes in it.
set(CPACK_PACKAGE_DESCRIPTION [=[
Will WebRTC audio work between these two places? Start norvale with the
role offer on one machine and with the role answer on the other, and
carry the small JSON file that each one writes to the other machine by
any means (USB stick, mail, chat).
.
Once connected, each side sends two seconds of a 440 Hz test tone as 100
Opus packets over DTLS-SRTP and checks the 100 packets of the other side.
Both sides end with NORVALE=PASS when audio flows both ways. No sound
device is used, and no TURN relay: the machines meet directly through
their own IPv4 addresses and those a public STUN server reports.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
