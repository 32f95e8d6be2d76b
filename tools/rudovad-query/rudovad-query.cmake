# The user's command-line view of the library. It loads librudovad.so at run time and links
# nothing of its code, so it shows exactly what any host process would get; only the library's
# table of model names (plain data) is compiled in, for the names shown for gpu_type codes.
set(RUDOVAD_QUERY_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(rudovad_query_parts STATIC
            ${RUDOVAD_QUERY_DIR}/options.cpp
            ${RUDOVAD_QUERY_DIR}/model_names.cpp
            ${RUDOVAD_QUERY_DIR}/gpu_fields.cpp
            ${RUDOVAD_QUERY_DIR}/gpu_records.cpp
            ${RUDOVAD_QUERY_DIR}/table_output.cpp
            ${RUDOVAD_QUERY_DIR}/csv_output.cpp
            ${RUDOVAD_QUERY_DIR}/json_fields.cpp
            ${RUDOVAD_QUERY_DIR}/stop_signals.cpp
            ${PROJECT_SOURCE_DIR}/src/common/vendor_tables.cpp)
target_include_directories(rudovad_query_parts PUBLIC ${RUDOVAD_QUERY_DIR}
                           PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(rudovad_query_parts PUBLIC rudovad_library_access rudovad_tools_common
                                                 rudovad_program_check
                                                 nlohmann_json::nlohmann_json)

add_executable(rudovad-query ${RUDOVAD_QUERY_DIR}/main.cpp)
target_link_libraries(rudovad-query PRIVATE rudovad_query_parts)
# Loaded, not linked; but the default path points at the library built beside the program.
add_dependencies(rudovad-query rudovad)
install(TARGETS rudovad-query RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
