# SPDX-License-Identifier: MIT
# cpack pre-build script: compresses the manual pages of every component's staging tree with
# gzip -9n (Debian policy 12.1), so a page installed plainly by any rule still goes in right.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(NOT file MATCHES "/share/man/([a-z_]+/)?man[^/]+/[^/]+$" OR file MATCHES "\\.gz$"
     OR IS_SYMLINK "${file}")
    continue()
  endif()
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
