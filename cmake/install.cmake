# What `cmake --install` puts where, the CMake and pkg-config packages for consumers, and the
# Debian packages (CPack). Components: runtime (the shared library), development (headers, the
# link name, the consumer packages, the reference), tools (vorlix, vorlix-sim, the udev rule),
# python (the Python package).
include(CMakePackageConfigHelpers)

set(VORLIX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorlix)
set(VORLIX_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "udev rules folder, under the prefix")
set(VORLIX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Folder of the Python package, under the prefix (Debian's place by default)")
set(VORLIX_DOCS_HTML ${PROJECT_BINARY_DIR}/docs/html CACHE PATH
  "The HTML reference to install when it was built (scripts/docs.sh)")

# The library: on Windows Vorlix.dll in bin/ and its import library in lib/.
install(TARGETS vorlix EXPORT VorlixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorlix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/vorlix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorlix COMPONENT development)

# find_package(Vorlix 1.0) -> Vorlix::vorlix; any 1.x release satisfies a 1.0 request.
install(EXPORT VorlixTargets NAMESPACE Vorlix:: DESTINATION ${VORLIX_CMAKE_PACKAGE_DIR}
  COMPONENT development)
file(WRITE ${PROJECT_BINARY_DIR}/VorlixConfig.cmake
  "include(\${CMAKE_CURRENT_LIST_DIR}/VorlixTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VorlixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VorlixConfig.cmake ${PROJECT_BINARY_DIR}/VorlixConfigVersion.cmake
  DESTINATION ${VORLIX_CMAKE_PACKAGE_DIR} COMPONENT development)

# vorlix.pc, written at install time so that its prefix is the one installed into (a staging
# prefix, or /usr inside a package).
if(NOT WIN32)
  install(CODE "
    set(pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    file(MAKE_DIRECTORY \"\${pc_dir}\")
    file(WRITE \"\${pc_dir}/vorlix.pc\" \"prefix=\${CMAKE_INSTALL_PREFIX}
libdir=\\\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\\\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: vorlix
Description: Host-side library for fingerprint and face recognition modules
Version: ${PROJECT_VERSION}
Libs: -L\\\${libdir} -lvorlix
Cflags: -I\\\${includedir}
\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_dir}/vorlix.pc\")
    message(STATUS \"Installing: \${pc_dir}/vorlix.pc\")
  " COMPONENT development)
endif()

# The programs. vorlix-sim exists where the build has pseudo-terminals.
install(TARGETS vorlix_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET vorlix-sim)
  install(TARGETS vorlix-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# The README at the top of the Windows archive, the rest in docs/ there; share/doc elsewhere.
if(WIN32)
  set(VORLIX_DOC_DESTINATION docs)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT development)
else()
  set(VORLIX_DOC_DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VORLIX_DOC_DESTINATION} COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md DESTINATION ${VORLIX_DOC_DESTINATION} COMPONENT tools)
set(VORLIX_HTML_DESTINATION ${VORLIX_DOC_DESTINATION}/html CACHE STRING
  "Folder of the HTML reference, under the prefix")
install(DIRECTORY ${VORLIX_DOCS_HTML}/ DESTINATION ${VORLIX_HTML_DESTINATION}
  COMPONENT development OPTIONAL)

if(WIN32)
  # The SDK archive: the export list, the examples, and an import library in the format of
  # Microsoft's linker, made from the export list.
  install(FILES ${VORLIX_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME Vorlix.def
    COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/link_check.c
    DESTINATION examples COMPONENT development)
  # llvm-dlltool writes the short import members of Microsoft's format (llvm-lib 14 takes no .def).
  find_program(VORLIX_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
  if(VORLIX_LLVM_DLLTOOL)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Vorlix.lib
      COMMAND ${VORLIX_LLVM_DLLTOOL} -m i386:x86-64 -d ${VORLIX_DEF_FILE}
        -l ${PROJECT_BINARY_DIR}/Vorlix.lib
      DEPENDS ${VORLIX_DEF_FILE} VERBATIM)
    add_custom_target(vorlix_msvc_import_library ALL DEPENDS ${PROJECT_BINARY_DIR}/Vorlix.lib)
    install(FILES ${PROJECT_BINARY_DIR}/Vorlix.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT development)
  else()
    message(STATUS "no llvm-dlltool (Debian llvm): the MSVC import library Vorlix.lib is not made")
  endif()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/udev/60-vorlix-usb-disk.rules
    DESTINATION ${VORLIX_UDEV_RULES_DIR} COMPONENT tools)
  # The Python package, with the metadata that importlib.metadata reads its version from.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vorlix DESTINATION ${VORLIX_PYTHON_DIR}
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  set(egg_info ${PROJECT_BINARY_DIR}/python-metadata/vorlix-${PROJECT_VERSION}.egg-info)
  file(WRITE ${egg_info}/PKG-INFO "Metadata-Version: 2.1\nName: vorlix\nVersion: ${PROJECT_VERSION}\n")
  file(WRITE ${egg_info}/top_level.txt "vorlix\n")
  install(DIRECTORY ${egg_info} DESTINATION ${VORLIX_PYTHON_DIR} COMPONENT python)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()
