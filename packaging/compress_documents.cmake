# SPDX-License-Identifier: MIT
# cpack pre-build script: compresses the documents above 4 KiB in /usr/share/doc/<package> with
# gzip -9n (Debian policy 12.3), as dh_compress does: not the copyright file, nothing already
# compressed, nothing under examples/, which stay usable as they are.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(NOT file MATCHES "/share/doc/[^/]+/[^/]+$" OR file MATCHES "(\\.gz|/copyright)$"
     OR IS_SYMLINK "${file}")
    continue()
  endif()
  file(SIZE "${file}" size)
  if(size LESS_EQUAL 4096)
    continue()
  endif()
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
