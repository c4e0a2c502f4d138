# Installing Quarvel. On Linux: the usual install directories for `cmake --install` (the executable, the desktop
# entry, the icon in the hicolor theme at every size drawn and as a scalable one, AppStream metadata, a manual
# page) and a Debian package through CPack. On Windows: a per-user installer made with NSIS.
include(GNUInstallDirs)

# The desktop entry, the icon and the metadata are named by the manifest's identifier, and so is the window's
# class (set by the GTK window shell), which lets docks group the window under the entry.
set(QUARVEL_APP_ID io.pelmarox.quarvel)
set(QUARVEL_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(QUARVEL_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)

# Tests of the installed program and its packages (tests/install). The Debian package's tests want a build whose
# service host is a loopback stand-in (the `package-test` preset), so they are off by default on Linux; the Windows
# installer's test runs with the Windows build's other tests.
if(QUARVEL_PLATFORM STREQUAL "win32" AND QUARVEL_BUILD_TESTS)
  set(package_tests_default ON)
else()
  set(package_tests_default OFF)
endif()
option(QUARVEL_PACKAGE_TESTS "Test the installed program and its packages" ${package_tests_default})

if(QUARVEL_PLATFORM STREQUAL "gtk")
  install(TARGETS quarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/${QUARVEL_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/resources/linux/${QUARVEL_APP_ID}.metainfo.xml.in
                 ${QUARVEL_PACKAGING_DIR}/${QUARVEL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${QUARVEL_PACKAGING_DIR}/${QUARVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # Every size drawn, each in the theme folder of its size, and the scalable drawing.
  file(GLOB icons CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/icon-*.png)
  foreach(icon IN LISTS icons)
    string(REGEX REPLACE ".*/icon-([0-9]+)\\.png$" "\\1" size "${icon}")
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${QUARVEL_APP_ID}.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quarvel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUARVEL_APP_ID}.svg)

  # The manual page and the Debian changelog are installed compressed, reproducibly (no name, no time stamp).
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(compressed)
  foreach(pair "quarvel.1;quarvel.1.gz" "changelog;changelog.gz")
    list(GET pair 0 source)
    list(GET pair 1 output)
    add_custom_command(
      OUTPUT ${QUARVEL_PACKAGING_DIR}/${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/linux/${source} ${QUARVEL_PACKAGING_DIR}/${source}
      COMMAND ${GZIP_EXECUTABLE} -9nf ${QUARVEL_PACKAGING_DIR}/${source}
      DEPENDS ${PROJECT_SOURCE_DIR}/resources/linux/${source}
      VERBATIM)
    list(APPEND compressed ${QUARVEL_PACKAGING_DIR}/${output})
  endforeach()
  add_custom_target(quarvel_packaging_files ALL DEPENDS ${compressed})
  install(FILES ${QUARVEL_PACKAGING_DIR}/quarvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QUARVEL_PACKAGING_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/linux/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The Debian package: `cpack` in the build folder writes packages/quarvel_<version>_<arch>.deb. Its
  # dependencies are read off the shared libraries the executable links (dpkg-shlibdeps).
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quarvel)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR ${QUARVEL_COMPANY_NAME})
  set(CPACK_PACKAGE_CONTACT "${QUARVEL_COMPANY_NAME} <quarvel@pelmarox.io>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop window for the Quarvel web service")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
         "Quarvel shows the Quarvel web service in a native window: the service's\n"
         "start page in the system web view, on a dark background, with a browser\n"
         "profile of its own.")
  set(CPACK_PACKAGE_DIRECTORY ${QUARVEL_PACKAGES_DIR})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Spelling is checked in the user's languages with the system's dictionaries.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quarvel.pelmarox.io/)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  include(CPack)
endif()

if(QUARVEL_PLATFORM STREQUAL "win32")
  # The installer: packages/quarvel-<version>-setup.exe, made with the build machine's makensis.
  find_program(MAKENSIS_EXECUTABLE makensis REQUIRED)
  set(QUARVEL_INSTALLER ${QUARVEL_PACKAGES_DIR}/quarvel-${PROJECT_VERSION}-setup.exe)
  set(nsis_script ${PROJECT_SOURCE_DIR}/resources/windows/quarvel.nsi)
  add_custom_command(
    OUTPUT ${QUARVEL_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARVEL_PACKAGES_DIR}
    COMMAND ${MAKENSIS_EXECUTABLE} -V2 -WX -DEXE=$<TARGET_FILE:quarvel>
            -DICON=${PROJECT_SOURCE_DIR}/resources/icons/quarvel.ico -DOUTFILE=${QUARVEL_INSTALLER}
            -DVERSION=${PROJECT_VERSION} -DCOMPANY=${QUARVEL_COMPANY_NAME} -DLEGAL=${QUARVEL_LEGAL_NOTICE}
            ${nsis_script}
    DEPENDS quarvel ${nsis_script} ${PROJECT_SOURCE_DIR}/resources/icons/quarvel.ico
    COMMENT "Making the installer"
    VERBATIM)
  add_custom_target(quarvel_installer ALL DEPENDS ${QUARVEL_INSTALLER})
endif()

if(QUARVEL_PACKAGE_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
