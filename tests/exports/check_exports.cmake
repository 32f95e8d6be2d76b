# Checks the dynamic symbol table and the soname of the shared library.
# Inputs: LIBRARY (path of the built library), NM, READELF.

set(expected_symbols idev_get_device idev_get_info idev_get_vendor_name idev_protocol_version)
set(expected_soname librudovad.so.1)

foreach(tool NM READELF LIBRARY)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_result}")
endif()

# Each line: address, type letter, name (possibly with @version).
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(found_symbols "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(APPEND found_symbols ${name})
    if(name MATCHES "^idev_" AND NOT type STREQUAL "T")
      message(SEND_ERROR "${name} is exported as type ${type}, not as a function")
    endif()
  endif()
endforeach()
list(SORT found_symbols)
if(NOT found_symbols STREQUAL expected_symbols)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected_symbols}\n"
                      "  found:    ${found_symbols}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY}
                OUTPUT_VARIABLE readelf_output RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}: ${readelf_result}")
endif()
if(NOT readelf_output MATCHES "SONAME[^\n]*\\[([^]]*)\\]")
  message(FATAL_ERROR "${LIBRARY} has no soname")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL expected_soname)
  message(FATAL_ERROR "soname is ${CMAKE_MATCH_1}, expected ${expected_soname}")
endif()
message(STATUS "exports: ${found_symbols}; soname ${CMAKE_MATCH_1}")
