# What a store machine needs to run the server as a service, under the install prefix
# (cmake --install <build> --prefix /opt/corvanta): the program and the key maker in
# bin/, the example settings in share/corvanta/, the systemd unit (its ExecStart names
# the program under this prefix) and the service account's sysusers.d entry in lib/.
# No test, tool or benchmark is installed.
install(TARGETS corvanta RUNTIME DESTINATION bin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make-keys.sh DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/corvanta.conf.example ${PROJECT_SOURCE_DIR}/deploy/keys.conf.example
        DESTINATION share/corvanta)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/corvanta.sysusers DESTINATION lib/sysusers.d RENAME corvanta.conf)
# The unit names /opt/corvanta; the prefix given at install time is the one written.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/deploy/corvanta.service\" unit)
  string(REPLACE \"/opt/corvanta/\" \"\${CMAKE_INSTALL_PREFIX}/\" unit \"\${unit}\")
  set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/corvanta.service\")
  message(STATUS \"Installing: \${target}\")
  file(WRITE \"\${target}\" \"\${unit}\")
")
