# What `cmake --install` gives a host developer and an operator. Windows:
# bin/KORVELLIB.dll, lib/KORVELLIB.lib (the import library),
# lib/korvellib.def and include/korvel.h, with the host developers' README,
# the reference, the licence, the changes and the samples (the registration
# screen's source and its .exe, the Python example, the NSIS installer's
# script), zipped by CPack; and,
# given the win64 build (-DKORVEL_WIN64_BUILD=FOLDER), what that build
# installs: bin/KORVELLIB64.dll, lib/KORVELLIB64.lib and lib/korvellib64.def
# beside them. Linux: libkorvel.so with its soname, the korvel, korvel-line
# and korvel-service programs and the header, which debian/ splits into its
# packages. Both carry the CMake package (find_package(korvel), target
# korvel::korvel, on Windows the DLL of the consumer's pointer size); Linux
# also a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvel)

if(WIN32)
  set(KORVEL_LIBRARY KORVELLIB)
  install(FILES ${KORVEL_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvel)
  # Each DLL's targets in a file of their own, so that one prefix holds both.
  if(KORVEL_WINDOWS STREQUAL win64)
    set(KORVEL_TARGETS korvelTargets-x64)
  else()
    set(KORVEL_TARGETS korvelTargets-x86)
  endif()
else()
  set(KORVEL_LIBRARY korvel)
  set(KORVEL_TARGETS korvelTargets)
  set_target_properties(korvel PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  install(TARGETS korvel-cli korvel-line korvel-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvel)
endif()

# One name on both systems: a host links korvel::korvel and gets the header.
set_target_properties(${KORVEL_LIBRARY} PROPERTIES EXPORT_NAME korvel)
target_include_directories(${KORVEL_LIBRARY} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS ${KORVEL_LIBRARY} EXPORT korvelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvel
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvel)
install(FILES ${PROJECT_SOURCE_DIR}/include/korvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT korvel)

install(EXPORT korvelTargets FILE ${KORVEL_TARGETS}.cmake NAMESPACE korvel:: DESTINATION ${KORVEL_CMAKE_DIR}
  COMPONENT korvel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/korvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/korvelConfig.cmake INSTALL_DESTINATION ${KORVEL_CMAKE_DIR})
# On Windows the package serves both pointer sizes; the config file tells
# whether the DLL of the consumer's is there.
set(arch_independent)
if(WIN32)
  set(arch_independent ARCH_INDEPENDENT)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/korvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ${arch_independent})
install(FILES ${CMAKE_BINARY_DIR}/korvelConfig.cmake ${CMAKE_BINARY_DIR}/korvelConfigVersion.cmake
  DESTINATION ${KORVEL_CMAKE_DIR} COMPONENT korvel)

if(NOT WIN32)
  # Written as it is installed, for the prefix of that install: a temp
  # prefix, /usr/local, or the .deb's /usr.
  install(CODE "
    set(KORVEL_VERSION ${PROJECT_VERSION})
    set(KORVEL_PC_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(KORVEL_PC_INCLUDEDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/korvel.pc.in ${CMAKE_BINARY_DIR}/korvel.pc @ONLY)"
    COMPONENT korvel)
  install(FILES ${CMAKE_BINARY_DIR}/korvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT korvel)
endif()

# The kit's documents and samples: the README at its root is the one for
# host developers, beside the reference with the pictures it shows. They
# come with the 32-bit build, whose sample runs on every Windows; the win64
# build installs the 64-bit library alone, into the kit or on its own.
if(KORVEL_WINDOWS STREQUAL win32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/HOST-DEVELOPERS.md DESTINATION . RENAME README.md COMPONENT korvel)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT korvel)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md ${PROJECT_SOURCE_DIR}/docs/status-window.png
    ${PROJECT_SOURCE_DIR}/docs/print-window.png DESTINATION docs COMPONENT korvel)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/registration-screen ${PROJECT_SOURCE_DIR}/examples/python
    ${PROJECT_SOURCE_DIR}/examples/nsis DESTINATION examples COMPONENT korvel PATTERN __pycache__ EXCLUDE)
  install(TARGETS registration-screen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvel)
  if(KORVEL_WIN64_BUILD)
    if(NOT EXISTS ${KORVEL_WIN64_BUILD}/cmake_install.cmake)
      message(FATAL_ERROR "KORVEL_WIN64_BUILD: ${KORVEL_WIN64_BUILD} is no configured win64 build")
    endif()
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${KORVEL_WIN64_BUILD}\"
      --prefix \"\${CMAKE_INSTALL_PREFIX}\" --component korvel COMMAND_ERROR_IS_FATAL ANY)" COMPONENT korvel)
  endif()
endif()

# The ZIP holds the korvel component only, not what third-party projects
# of the build (the test and benchmark frameworks) might install. It is the
# 32-bit build's: the kit.
if(KORVEL_WINDOWS STREQUAL win32)
  set(CPACK_PACKAGE_NAME korvel)
  set(CPACK_PACKAGE_VENDOR korvel)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Electronic product registration over a dial-up Hayes modem")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};korvel;korvel;/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
endif()
