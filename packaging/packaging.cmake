# SPDX-License-Identifier: MIT
# The licence and documents, the exporter's service unit, and the Debian packages made with
# `cpack -G DEB` (scripts/package.sh): librudovad1 (component runtime), librudovad-dev
# (development) and rudovad-tools (tools).
set(RUDOVAD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The exporter's service unit, wherever its branch keeps it, with the paths of this install
# filled in (/usr/bin and /etc in the packages). systemd reads units from
# <prefix>/lib/systemd/system for both /usr and /usr/local. Beside it the defaults file the
# unit reads its arguments from.
foreach(unit IN ITEMS ${RUDOVAD_PACKAGING_DIR}/rudovad-exporter.service
                      ${RUDOVAD_PACKAGING_DIR}/systemd/rudovad-exporter.service)
  if(EXISTS ${unit})
    configure_file(${unit} ${PROJECT_BINARY_DIR}/packaging/rudovad-exporter.service @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/rudovad-exporter.service
            DESTINATION lib/systemd/system COMPONENT tools)
    get_filename_component(unit_dir ${unit} DIRECTORY)
    if(EXISTS ${unit_dir}/rudovad-exporter.default)
      install(FILES ${unit_dir}/rudovad-exporter.default
              DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME rudovad-exporter
              COMPONENT tools)
    endif()
    set(RUDOVAD_EXPORTER_UNIT_INSTALLED ON)
    break()
  endif()
endforeach()

# What a user of the exporter starts from: the Grafana dashboard and its provisioning file, the
# alert rules and the scrape configuration; those that exist in this tree.
set(RUDOVAD_EXAMPLES)
foreach(example IN ITEMS grafana/rudovad-dashboard.json grafana/provisioning.yml
                         prometheus/prometheus.yml prometheus/rudovad-alerts.yml)
  if(EXISTS ${RUDOVAD_PACKAGING_DIR}/${example})
    list(APPEND RUDOVAD_EXAMPLES ${RUDOVAD_PACKAGING_DIR}/${example})
  endif()
endforeach()

if(NOT RUDOVAD_PACKAGE_DEB)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  install(FILES ${RUDOVAD_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tools)
  return()
endif()

# Debian wants the licence and the changelog in /usr/share/doc/<package> of every package,
# the licence as a machine-readable copyright file; share/doc/rudovad is then left out.
set(RUDOVAD_PACKAGE_MAINTAINER "The rudovad developers <rudovad@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: NAME <ADDRESS>")
set(RUDOVAD_DEB_RUNTIME librudovad1)
set(RUDOVAD_DEB_DEVELOPMENT librudovad-dev)
set(RUDOVAD_DEB_TOOLS rudovad-tools)

file(STRINGS ${RUDOVAD_PACKAGING_DIR}/debian/changelog.in changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^rudovad \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in starts with '${changelog_top}': "
                      "its top entry must be version ${PROJECT_VERSION}")
endif()
set(RUDOVAD_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${RUDOVAD_PACKAGING_DIR}/debian/changelog.in ${RUDOVAD_DEB_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${RUDOVAD_DEB_CHANGELOG}.gz
                   COMMAND gzip -9nkf ${RUDOVAD_DEB_CHANGELOG}
                   DEPENDS ${RUDOVAD_DEB_CHANGELOG}
                   COMMENT "Compressing the Debian changelog")
add_custom_target(rudovad_deb_changelog ALL DEPENDS ${RUDOVAD_DEB_CHANGELOG}.gz)
foreach(component IN ITEMS runtime development tools)
  string(TOUPPER ${component} upper)
  install(FILES ${RUDOVAD_PACKAGING_DIR}/debian/copyright ${RUDOVAD_DEB_CHANGELOG}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RUDOVAD_DEB_${upper}}
          COMPONENT ${component})
endforeach()
# The README (compressed when packed, as Debian wants documents above 4 KiB) and the examples go
# with the tools, whose users read them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RUDOVAD_DEB_TOOLS} COMPONENT tools)
install(FILES ${RUDOVAD_EXAMPLES}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RUDOVAD_DEB_TOOLS}/examples COMPONENT tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rudovad)
set(CPACK_PACKAGE_VENDOR "The rudovad developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RUDOVAD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package's own first description line is its synopsis: no project-wide summary.
# Depends on the C and C++ runtimes (and on anything the tools link) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A component's DEPENDS becomes "Depends: <its package> (= <version>)". rudovad-tools needs it
# spelled out: its programs load the library with dlopen, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${RUDOVAD_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library finds the GPUs with lspci; without it there is no GPU to report. It reads the
# driver's release date with dpkg-parsechangelog when the driver files do not give it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS pciutils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS dpkg-dev)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "information about Quorvane Vestral GPUs - shared library
librudovad reports the Quorvane Vestral GPUs of this machine to a host
process: their identity, board data, clocks, temperature, voltage, power,
memory, PCIe link and utilisation, as JSON documents from four C functions.")
# A shlibs file for each package that has a shared library, i.e. librudovad1 alone.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${RUDOVAD_PACKAGING_DIR}/debian/librudovad1/symbols
                                               ${RUDOVAD_PACKAGING_DIR}/debian/librudovad1/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${RUDOVAD_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "information about Quorvane Vestral GPUs - development files
The header rudovad.h, the librudovad.so link, the pkg-config file rudovad.pc
and the CMake package rudovad (target rudovad::rudovad), for building
programs that use librudovad.")

# One line per program, so that the list can grow with the programs this tree builds.
set(RUDOVAD_TOOLS_LINES "rudovad-query: prints what the library reports;
rudovad-flash: services a board's flash and firmware")
if(TARGET rudovad-exporter)
  string(APPEND RUDOVAD_TOOLS_LINES ";\nrudovad-exporter: serves the GPUs' metrics to Prometheus")
endif()
if(TARGET rudovad-capture)
  string(APPEND RUDOVAD_TOOLS_LINES ";\nrudovad-capture: records the machine for a problem report")
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${RUDOVAD_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The exporter's unit is handled as debhelper's dh_installsystemd --no-enable --no-start would:
# installed disabled, restarted on upgrade when running, stopped on removal, its links removed
# on purge, systemd reloaded. Its defaults file in /etc is the administrator's: a conffile,
# which an upgrade does not overwrite once changed.
if(RUDOVAD_EXPORTER_UNIT_INSTALLED)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${RUDOVAD_PACKAGING_DIR}/debian/rudovad-tools/postinst
                                               ${RUDOVAD_PACKAGING_DIR}/debian/rudovad-tools/prerm
                                               ${RUDOVAD_PACKAGING_DIR}/debian/rudovad-tools/postrm
                                               ${RUDOVAD_PACKAGING_DIR}/debian/rudovad-tools/conffiles)
endif()
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "information about Quorvane Vestral GPUs - command-line tools
Programs that use librudovad:
${RUDOVAD_TOOLS_LINES}.")

# Manual pages and documents installed by any rule go into the packages compressed, as Debian
# requires; and librudovad1 gets its ldconfig trigger instead of the maintainer scripts cpack
# writes, and the Multi-Arch field cpack cannot write.
set(CPACK_PRE_BUILD_SCRIPTS ${RUDOVAD_PACKAGING_DIR}/compress_manual_pages.cmake
                            ${RUDOVAD_PACKAGING_DIR}/compress_documents.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${RUDOVAD_PACKAGING_DIR}/drop_ldconfig_scripts.cmake)
set(CPACK_RUDOVAD_RUNTIME_PACKAGE ${RUDOVAD_DEB_RUNTIME})
include(CPack)
