# Debian packages of the installed layout (cmake/Install.cmake), made by
# `cpack -G DEB` in a build folder: kestrun (the programs and the library, for
# the appliance) and kestrun-dev (the library's header and link, for building
# against it). The architecture is the build's target: armhf from the ARM
# configuration, amd64 from a native one.
set(KESTRUN_MAINTAINER "kestrun developers <dev@kestrun.example>")

# Each package carries its copyright, its changelog and (the runtime package)
# the reasons for the lintian tags it overrides.
set(_kestrun_pkgdir ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP KESTRUN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_kestrun_pkgdir}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${_kestrun_pkgdir}/changelog RESULT_VARIABLE _kestrun_gzip)
if(NOT _kestrun_gzip EQUAL 0)
  message(FATAL_ERROR "could not compress the package changelog")
endif()
foreach(pair "runtime;kestrun" "development;kestrun-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_kestrun_pkgdir}/changelog.gz
    DESTINATION usr/share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrun.lintian-overrides
  DESTINATION usr/share/lintian/overrides RENAME kestrun COMPONENT runtime EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRUN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrun)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# Dependencies come from the libraries the programs link (dpkg-shlibdeps), and
# the runtime package states its own library's for packages built against it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kestrun)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
# Its control files: the library's shlibs line (packages built against it depend
# on this release or a later one) and the loader cache's trigger.
get_target_property(_kestrun_soversion kestrun_bin SOVERSION)
file(WRITE ${_kestrun_pkgdir}/shlibs "libkestrun_bin ${_kestrun_soversion} kestrun (>= ${PROJECT_VERSION})\n")
file(WRITE ${_kestrun_pkgdir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_kestrun_pkgdir}/shlibs ${_kestrun_pkgdir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "management programs of a small NAS appliance
The LAN management service and its client (lanagent_server, lanagent_client),
the service configuration generator (confsmith), power management
(sleepwarden, wakecast, timerplan), the front panel tool and status monitor
(panelctl, alarmkeeper), the model feature store tools (putfeat, showfeat),
the housekeeping and bench tools, and the system library libkestrun_bin that
they share; with a manual page for each program and bash completion for
kestrun_cmd, lanagent_client and confsmith.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME kestrun-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "kestrun (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of the NAS appliance's system library
The public header of libkestrun_bin (kestrun_bin.h, every export with C
linkage), its manual page and the link to the library, for building programs
of the appliance against it.")

include(CPack)
