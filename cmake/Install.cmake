# The installed layout of the appliance: every program where the system starts it.
#
# Programs, scripts and the library call one another by fixed absolute paths
# (panelctl and sleepwarden in /usr/local/sbin, putfeat and showfeat in
# /usr/local/bin, ...), so the layout is the appliance's own and paths here are
# taken from the root of the file system: the install prefix is "/" unless given
# (install into a staging tree with DESTDIR or --prefix).
#
# One row per deliverable: what to install (a build target, or a script by its
# path in the source tree), where it is installed, then the other names it is
# started under, installed as links beside it. A new program or script needs a
# row here (and one in the README's table); configuring fails for a program
# without one.
set(KESTRUN_INSTALL_TABLE
  # what             installed as                      start names
  "lanagent        | /usr/local/sbin/lanagent        | lanagent_server lanagent_client"
  "confsmith       | /usr/local/sbin/confsmith       |"
  "sleepwarden     | /usr/local/sbin/sleepwarden     |"
  "wakecast        | /usr/local/bin/wakecast         |"
  "timerplan       | /usr/local/sbin/timerplan       |"
  "panelctl        | /usr/local/sbin/panelctl        | panelmon"
  "alarmkeeper     | /usr/local/sbin/alarmkeeper     |"
  "putfeat         | /usr/local/bin/putfeat          |"
  "showfeat        | /usr/local/bin/showfeat         |"
  "logsized        | /usr/local/sbin/logsized        |"
  "diskscrub       | /usr/local/sbin/diskscrub       | DiskScrub"
  "procwarden      | /usr/local/sbin/procwarden      |"
  "sectorprobe     | /usr/local/sbin/sectorprobe     |"
  "patternprobe    | /usr/local/bin/patternprobe     |"
  "buildstamp      | /usr/local/bin/buildstamp       |"
  "ipsanity        | /usr/local/bin/ipsanity         |"
  "kestrun_cmd     | /usr/local/sbin/kestrun_cmd     |"
)

# The system library goes where the loader looks without being told: the
# multiarch folder of the target (/usr/lib/arm-linux-gnueabihf on the appliance).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(KESTRUN_LIBDIR usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(KESTRUN_LIBDIR usr/lib)
endif()
set(KESTRUN_INCLUDEDIR usr/include)

# CMake's own default, /usr/local, would give /usr/local/usr/local/sbin: it is
# taken for "/" too (a build folder configured before this file kept it).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the installed tree (the appliance's /)" FORCE)
endif()

# Start names are links made here and installed as they are.
set(_kestrun_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_kestrun_links})

get_property(_kestrun_programs GLOBAL PROPERTY KESTRUN_PROGRAMS)
set(_kestrun_listed)
foreach(row IN LISTS KESTRUN_INSTALL_TABLE)
  if(NOT row MATCHES "^ *([^ |]+) *\\| *(/[^ |]+) *\\|(.*)$")
    message(FATAL_ERROR "install table: cannot read the row \"${row}\"")
  endif()
  set(what ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  string(REGEX MATCHALL "[^ ]+" links "${CMAKE_MATCH_3}")
  get_filename_component(name ${path} NAME)
  get_filename_component(dir ${path} DIRECTORY)
  string(REGEX REPLACE "^/" "" dir ${dir})
  if(TARGET ${what})
    # Installed as a target, so that the build tree's library path is dropped.
    if(NOT name STREQUAL what)
      message(FATAL_ERROR "install table: ${what} must be installed under its own name (other names are links)")
    endif()
    install(TARGETS ${what} RUNTIME DESTINATION ${dir} COMPONENT runtime)
    list(APPEND _kestrun_listed ${what})
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/${what})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/${what} DESTINATION ${dir} RENAME ${name} COMPONENT runtime)
  else()
    message(FATAL_ERROR "install table: ${what} is neither a target nor a file of the source tree")
  endif()
  foreach(link IN LISTS links)
    file(CREATE_LINK ${name} ${_kestrun_links}/${link} SYMBOLIC)
    install(FILES ${_kestrun_links}/${link} DESTINATION ${dir} COMPONENT runtime)
  endforeach()
endforeach()

foreach(program IN LISTS _kestrun_programs)
  if(NOT program IN_LIST _kestrun_listed)
    message(FATAL_ERROR "the program ${program} has no row in the install table (cmake/Install.cmake)")
  endif()
endforeach()

# The library (runtime) with its link for the linker and its header (development).
install(TARGETS kestrun_bin
  LIBRARY DESTINATION ${KESTRUN_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/libkestrun_bin/include/kestrun_bin.h
  DESTINATION ${KESTRUN_INCLUDEDIR} COMPONENT development)
