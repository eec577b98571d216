# What tzv-flash needs of the system beside it, installed with it whether or
# not the window is built: the udev rule that lets the user at the seat reach
# the device, and the station's template unit.
#
# Their folders are the ones udev and systemd name (pkg-config udev, systemd),
# kept below the install prefix where they lie below /usr, or in /lib, which
# a merged /usr (Debian's) makes /usr/lib: so `cmake --install --prefix` and
# the package put them below their prefix. A packager may name them outright
# (-DTZV_UDEV_RULES_DIR=..., -DTZV_SYSTEMD_UNIT_DIR=...).

# Sets the cache variable out to the folder that module's variable names
# (below it, the part in suffix), or to fallback without that module.
function(tzv_system_folder out module variable suffix fallback)
  if(DEFINED CACHE{${out}})
    return()
  endif()
  pkg_get_variable(folder ${module} ${variable})
  if(folder STREQUAL "")
    message(STATUS "pkg-config ${module} names no ${variable}: ${fallback} below the prefix")
    set(folder ${fallback})
  else()
    string(APPEND folder ${suffix})
    if(folder MATCHES "^/usr/(.+)$")
      set(folder ${CMAKE_MATCH_1})
    elseif(folder MATCHES "^/(lib/.+)$")
      set(folder ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${folder} CACHE STRING "Folder of ${module}'s ${variable}${suffix}, relative to the prefix")
endfunction()

tzv_system_folder(TZV_UDEV_RULES_DIR udev udevdir /rules.d lib/udev/rules.d)
tzv_system_folder(TZV_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir "" lib/systemd/system)

install(FILES ${PROJECT_SOURCE_DIR}/res/69-tarvik-zoriv-voredir.rules
        DESTINATION ${TZV_UDEV_RULES_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/tzv-station@.service
        DESTINATION ${TZV_SYSTEMD_UNIT_DIR})
