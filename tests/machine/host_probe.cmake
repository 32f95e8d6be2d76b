# host_probe: the library's internal host switches and memory sum, run by the host machine tests
# inside a simulated machine. Included from tests/ after the machine tests are defined.
if(TARGET machine_tests)
  add_executable(host_probe ${CMAKE_CURRENT_LIST_DIR}/host_probe.cpp)
  target_link_libraries(host_probe PRIVATE rudovad_core nlohmann_json::nlohmann_json)
  target_compile_definitions(machine_tests PRIVATE
                             RUDOVAD_HOST_PROBE_PATH="$<TARGET_FILE:host_probe>")
  add_dependencies(machine_tests host_probe)
endif()
