# Debian packages through CPack, from the install rules' components (scripts/package.sh runs
# `cpack -G DEB` in the Linux build tree).
set(VORLIX_DEBIAN_MAINTAINER "Vorlix developers <vorlix@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")
set(VORLIX_DEBIAN_PACKAGES libvorlix1 libvorlix-dev vorlix-tools python3-vorlix)
set(VORLIX_DEBIAN_COMPONENTS runtime development tools python)

# Each package carries its copyright file and changelog in /usr/share/doc/<package>; only a
# package build installs them (EXCLUDE_FROM_ALL: a plain `cmake --install` leaves them out).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog "vorlix (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${VORLIX_DEBIAN_MAINTAINER}  ${changelog_date}
")
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog)
foreach(package component IN ZIP_LISTS VORLIX_DEBIAN_PACKAGES VORLIX_DEBIAN_COMPONENTS)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VENDOR "Vorlix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VORLIX_DEBIAN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VORLIX_DEBIAN_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/vorlix-tools/postinst)
# The ldconfig trigger instead of maintainer scripts that run ldconfig.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/libvorlix1/triggers)
# First line the synopsis; the rest at most 80 columns.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "host library for fingerprint and face recognition modules
The shared library libvorlix frames module commands into CRC-16 packets,
carries them over a serial port or a USB mass-storage link and hands back
the module's status and data.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files for libvorlix
Headers, the link name, the CMake package (find_package(Vorlix)), vorlix.pc
and the HTML API reference of libvorlix.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line host and module simulator for libvorlix
vorlix drives a fingerprint or face recognition module from the shell;
vorlix-sim simulates a module on a pseudo-terminal. With the udev rule that
gives USB disk modules to the group vorlix.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python package for libvorlix
A Pythonic layer over libvorlix (ctypes) for fingerprint and face
recognition modules.")
include(CPack)
