# rudovad-exporter: serves what librudovad.so reports as Prometheus metrics, or writes them to
# a file for a textfile collector. Like rudovad-query it loads the library at run time.
#
# HTTP server: libmicrohttpd rather than cpp-httplib. Its event loop serves many connections
# from a few threads without blocking on any one of them, so a slow or half-open client cannot
# hold a scrape up, and it bounds connections, per-connection memory (so request sizes) and idle
# time with its own options; cpp-httplib gives every connection a blocking worker thread.
set(RUDOVAD_EXPORTER_DIR ${CMAKE_CURRENT_LIST_DIR})

pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)

add_library(rudovad_exporter_parts STATIC
            ${RUDOVAD_EXPORTER_DIR}/access_rights.cpp
            ${RUDOVAD_EXPORTER_DIR}/exposition.cpp
            ${RUDOVAD_EXPORTER_DIR}/gpu_metrics.cpp
            ${RUDOVAD_EXPORTER_DIR}/http_server.cpp
            ${RUDOVAD_EXPORTER_DIR}/listen_address.cpp
            ${RUDOVAD_EXPORTER_DIR}/options.cpp
            ${RUDOVAD_EXPORTER_DIR}/sampler.cpp
            ${RUDOVAD_EXPORTER_DIR}/textfile.cpp)
target_include_directories(rudovad_exporter_parts PUBLIC ${RUDOVAD_EXPORTER_DIR})
target_link_libraries(rudovad_exporter_parts PUBLIC rudovad_library_access rudovad_tools_common
                                                    nlohmann_json::nlohmann_json
                                                    PkgConfig::MICROHTTPD Threads::Threads)
target_compile_definitions(rudovad_exporter_parts PRIVATE
                           RUDOVAD_VERSION="${PROJECT_VERSION}")

add_executable(rudovad-exporter ${RUDOVAD_EXPORTER_DIR}/main.cpp)
target_link_libraries(rudovad-exporter PRIVATE rudovad_exporter_parts)
# Loaded, not linked; but the default path points at the library built beside the program.
add_dependencies(rudovad-exporter rudovad)
install(TARGETS rudovad-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
