# Runs systemd-analyze verify on a copy of the configured unit whose ExecStart names the built
# program (systemd refuses a unit whose program does not exist), after checking that the unit
# takes its arguments from the defaults file of this install's prefix.
file(READ ${UNIT} text)
foreach(expected IN ITEMS "EnvironmentFile=-${SYSCONFDIR}/default/rudovad-exporter\n"
                          "ExecStart=${BINDIR}/rudovad-exporter $RUDOVAD_EXPORTER_ARGS\n")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the unit lacks the line ${expected}")
  endif()
endforeach()
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the unit has a placeholder left: ${CMAKE_MATCH_0}")
endif()
string(REPLACE "${BINDIR}/rudovad-exporter" "${PROGRAM}" text "${text}")
set(copy ${WORK}/unit-check/rudovad-exporter.service)
file(REMOVE_RECURSE ${WORK}/unit-check)
file(WRITE ${copy} "${text}")
execute_process(COMMAND ${ANALYZE} verify ${copy} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
file(REMOVE_RECURSE ${WORK}/unit-check)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: status ${status}\n${out}")
endif()

# The defaults file: its arguments are ones the exporter takes.
file(STRINGS ${DEFAULTS} lines REGEX "^RUDOVAD_EXPORTER_ARGS=")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${DEFAULTS} sets RUDOVAD_EXPORTER_ARGS ${count} times")
endif()
string(REGEX REPLACE "^RUDOVAD_EXPORTER_ARGS=\"(.*)\"$" "\\1" arguments "${lines}")
separate_arguments(arguments UNIX_COMMAND "${arguments}")
execute_process(COMMAND ${PROGRAM} ${arguments} --textfile ${WORK}/defaults-check.prom --once
                RESULT_VARIABLE status ERROR_VARIABLE out)
file(REMOVE ${WORK}/defaults-check.prom)
if(NOT out MATCHES "excludes --web.listen-address")
  message(FATAL_ERROR "the exporter does not read the defaults' arguments as options: ${out}")
endif()
