# The Debian package (`make package`, CPack): the programs, the desktop entry,
# the metainfo, the icon, the sample, the udev rule, the station's systemd
# unit (cmake/device_access.cmake), the man pages and the Debian documents,
# with the shared libraries' packages computed.
include(GNUInstallDirs)

set(tzv_package tarvik-zoriv-voredir)
set(tzv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${tzv_package})
set(tzv_man_dir ${CMAKE_INSTALL_MANDIR}/man1)

# The windows' pages only with the windows.
set(tzv_man_pages ${PROJECT_SOURCE_DIR}/docs/tzv-flash.1)
if(TZV_BUILD_GUI)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/tarvik-zoriv-voredir-demo.1
       ".so man1/tarvik-zoriv-voredir.1\n")
  list(APPEND tzv_man_pages ${PROJECT_SOURCE_DIR}/docs/tarvik-zoriv-voredir.1
       ${PROJECT_SOURCE_DIR}/docs/tarvik-zoriv-voredir-station.1
       ${CMAKE_CURRENT_BINARY_DIR}/packaging/tarvik-zoriv-voredir-demo.1)
endif()

# What Debian asks of a package, and its own tools do in a packager's build
# (dh_compress, dh_installchangelogs): the man pages and the changelog
# compressed without time stamps, the changelog and the copyright among the
# documents. Off, the pages go in as they are.
option(TZV_DEBIAN_PACKAGE "Install the man pages gzipped, the Debian changelog and copyright" ON)
if(NOT TZV_DEBIAN_PACKAGE)
  install(FILES ${tzv_man_pages} DESTINATION ${tzv_man_dir})
else()
  find_program(TZV_GZIP gzip REQUIRED)
  set(tzv_gzipped)
  function(tzv_gzip source name)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
      COMMAND ${TZV_GZIP} -9nc ${source} > ${output}
      DEPENDS ${source} VERBATIM)
    set(tzv_gzipped ${tzv_gzipped} ${output} PARENT_SCOPE)
  endfunction()

  foreach(page IN LISTS tzv_man_pages)
    get_filename_component(name ${page} NAME)
    tzv_gzip(${page} ${name})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
  tzv_gzip(${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog changelog)
  add_custom_target(tzv_package_documents ALL DEPENDS ${tzv_gzipped})

  set(tzv_pages ${tzv_gzipped})
  list(FILTER tzv_pages INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${tzv_pages} DESTINATION ${tzv_man_dir})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
                ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${tzv_doc_dir})
endif()

# An example of the station's conf file and the format of its log.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/station-example.conf
              ${PROJECT_SOURCE_DIR}/docs/station-log.md
        DESTINATION ${tzv_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${tzv_package})
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane <support@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes firmware into the Corvane USB HID device")
set(CPACK_PACKAGE_DESCRIPTION
    "A window and a command-line flasher that write a boot loader or an\n"
    "application image into the USB HID device with vendor 0x8865 and product\n"
    "0x8856. tzv-flash serves scripts and production lines, and a demo window and\n"
    "tzv-flash --simulate rehearse on a virtual device. The udev rule lets the\n"
    "user at the seat reach the device without root.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window prefers Liberation Sans (Arial's metrics) for its template.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2 | fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
