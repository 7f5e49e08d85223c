# Debian packages of what `cmake --install` puts in place, one per component
# (scripts/package builds them for amd64 and armhf):
#   adw300-plugin  component plugin: lib/<multiarch>/adw300/libadw300.so
#   adw300-tools   component tools:  bin/adw300-host, bin/adw300-sim, the
#                  systemd unit, the documentation and the example site file;
#                  depends on adw300-plugin of the same version
# The run-time Depends of each come from the libraries its files link
# (dpkg-shlibdeps, which reads the armhf libraries' package data in a cross
# build as well).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME adw300)
set(CPACK_PACKAGE_VENDOR "adw300")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Acrel ADW300 energy meter: controller plug-in and host tools")
set(CPACK_PACKAGE_CONTACT "adw300 maintainers <adw300@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Component dependencies become package Depends at the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# The package architecture is the target's, not the build machine's: ask
# dpkg for the Debian name of the compiler's multiarch triplet.
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE _deb_arch_status)
  if(_deb_arch_status EQUAL 0 AND _deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
  endif()
endif()

set(CPACK_COMPONENTS_ALL plugin)
if(ADW300_RUNNER)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME adw300-plugin)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "Acrel ADW300 three-phase energy meter: device-driver plug-in for the monitoring controller
 libadw300.so, loaded by the controller's host process (dlopen); it exports
 get_providers only and takes the host framework's symbols from the process
 that loads it.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME adw300-tools)
set(CPACK_COMPONENT_TOOLS_DEPENDS plugin)
# The service unit it ships (deploy/systemd): systemd reloaded after install
# and removal, a running gateway restarted on upgrade and stopped on removal.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Acrel ADW300 three-phase energy meter: host runner and simulated meter
 adw300-host loads the ADW300 plug-in as the controller does and polls meters
 on a Modbus RTU line (or a built-in simulated meter), with JSON and table
 output, an SQLite store, MQTT and Home Assistant discovery. adw300-sim is the
 simulated meter as a program of its own.")

include(CPack)
