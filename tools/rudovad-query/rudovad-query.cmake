# The user's command-line view of the library. It loads librudovad.so at run time and links
# nothing of it, so it shows exactly what any host process would get.
set(RUDOVAD_QUERY_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(rudovad_query_parts STATIC
            ${RUDOVAD_QUERY_DIR}/options.cpp
            ${RUDOVAD_QUERY_DIR}/library_loader.cpp
            ${RUDOVAD_QUERY_DIR}/document_fetch.cpp
            ${RUDOVAD_QUERY_DIR}/document_format.cpp
            ${RUDOVAD_QUERY_DIR}/access_check.cpp)
target_include_directories(rudovad_query_parts PUBLIC ${RUDOVAD_QUERY_DIR}
                                                      ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rudovad_query_parts PUBLIC nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
target_compile_definitions(rudovad_query_parts PRIVATE
                           RUDOVAD_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")

add_executable(rudovad-query ${RUDOVAD_QUERY_DIR}/main.cpp)
target_link_libraries(rudovad-query PRIVATE rudovad_query_parts)
# Loaded, not linked; but the default path points at the library built beside the program.
add_dependencies(rudovad-query rudovad)
install(TARGETS rudovad-query RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
