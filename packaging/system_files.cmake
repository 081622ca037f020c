# Runs at install time: the servers' systemd units and settings files.
# With the prefix /usr (the Debian package, or a system install) they go where
# systemd and the administrator look, /lib/systemd/system and /etc; under any
# other prefix (~/.local, /opt/qelvara, /usr/local) they stay below it, in
# PREFIX/lib/systemd/system and PREFIX/etc, so an install as a user never
# writes outside its prefix. The units name the programs and settings files
# where this install put them.
# Set by the install rules before this script: QV_SYSTEMD_SOURCE (the folder
# with the templates), QV_UNITS_BUILD (where the units are made), QV_BINDIR
# and QV_DOCDIR (relative to the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir /etc)
  set(unitdir /lib/systemd/system)
else()
  set(sysconfdir "${prefix}/etc")
  set(unitdir "${prefix}/lib/systemd/system")
endif()
set(QV_SYSCONFDIR "${sysconfdir}")
set(QV_BINDIR "${prefix}/${QV_BINDIR}")
set(QV_DOCDIR "${prefix}/${QV_DOCDIR}")

set(units "${QV_UNITS_BUILD}")
foreach(server gateway homesite)
  configure_file("${QV_SYSTEMD_SOURCE}/qelvara-${server}.service.in"
                 "${units}/qelvara-${server}.service" @ONLY)
  file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${units}/qelvara-${server}.service")
  file(INSTALL DESTINATION "${sysconfdir}/default" TYPE FILE RENAME qelvara-${server}
       FILES "${QV_SYSTEMD_SOURCE}/qelvara-${server}.default")
endforeach()
file(INSTALL DESTINATION "${sysconfdir}/qelvara" TYPE FILE FILES "${QV_SYSTEMD_SOURCE}/homesite.ini")
