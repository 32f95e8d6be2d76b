# SPDX-License-Identifier: MIT
# cpack post-build script. cpack gives a package with a shared library in /usr/lib a postinst
# and a postrm that only run ldconfig; Debian replaced those by the ldconfig trigger, which
# librudovad1 declares in its triggers file. This rebuilds that package without the two scripts
# and with the Multi-Arch field, which cpack does not write.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package_file}" NAME)
  if(NOT name MATCHES "^${CPACK_RUDOVAD_RUNTIME_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(tree "${package_file}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package_file}" "${tree}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package_file}")
  endif()
  foreach(script IN ITEMS postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[[^\n]*\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" ""
                           rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${script} of ${name} does more than run ldconfig:\n${text}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  if(NOT EXISTS "${tree}/DEBIAN/triggers")
    message(FATAL_ERROR "${name} has no triggers file")
  endif()
  # Its files stand in the multiarch directory, so libraries of several architectures can be
  # installed side by side.
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(STRIP "${control}" control)
    string(APPEND control "\nMulti-Arch: same\n")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package_file}"
                  OUTPUT_QUIET RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${tree}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not rebuild ${package_file}")
  endif()
endforeach()
