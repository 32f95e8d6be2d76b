# Runs systemd-analyze verify on a copy of the unit whose ExecStart names the built program
# (systemd refuses a unit whose program does not exist).
file(READ ${UNIT} text)
string(REPLACE "/usr/local/bin/rudovad-exporter" "${PROGRAM}" text "${text}")
set(copy ${WORK}/unit-check/rudovad-exporter.service)
file(REMOVE_RECURSE ${WORK}/unit-check)
file(WRITE ${copy} "${text}")
execute_process(COMMAND ${ANALYZE} verify ${copy} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
file(REMOVE_RECURSE ${WORK}/unit-check)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: status ${status}\n${out}")
endif()
