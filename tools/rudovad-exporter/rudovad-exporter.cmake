# rudovad-exporter: serves what librudovad.so reports as Prometheus metrics, or writes them to
# a file for a textfile collector. Like rudovad-query it loads the library at run time.
#
# HTTP server: libmicrohttpd rather than cpp-httplib. Its event loop serves many connections
# from a few threads without blocking on any one of them, so a slow or half-open client cannot
# hold a scrape up, and it bounds connections, per-connection memory (so request sizes) and idle
# time with its own options; cpp-httplib gives every connection a blocking worker thread.
set(RUDOVAD_EXPORTER_DIR ${CMAKE_CURRENT_LIST_DIR})

pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# TLS: libmicrohttpd serves it through GnuTLS, which also checks the configured key pair and
# client CA up front and the client's certificate per request. Basic authentication: bcrypt
# from the system's crypt(3) (libxcrypt). The web configuration file: yaml-cpp.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libcrypt)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
find_package(ZLIB REQUIRED)

add_library(rudovad_exporter_parts STATIC
            ${RUDOVAD_EXPORTER_DIR}/access_rights.cpp
            ${RUDOVAD_EXPORTER_DIR}/basic_auth.cpp
            ${RUDOVAD_EXPORTER_DIR}/compression.cpp
            ${RUDOVAD_EXPORTER_DIR}/connection_guard.cpp
            ${RUDOVAD_EXPORTER_DIR}/exposition.cpp
            ${RUDOVAD_EXPORTER_DIR}/gpu_metrics.cpp
            ${RUDOVAD_EXPORTER_DIR}/http_server.cpp
            ${RUDOVAD_EXPORTER_DIR}/listen_address.cpp
            ${RUDOVAD_EXPORTER_DIR}/options.cpp
            ${RUDOVAD_EXPORTER_DIR}/process_metrics.cpp
            ${RUDOVAD_EXPORTER_DIR}/sampler.cpp
            ${RUDOVAD_EXPORTER_DIR}/textfile.cpp
            ${RUDOVAD_EXPORTER_DIR}/web_config.cpp
            # The library's own program search, so that "lspci missing" means what the library
            # would find; it stands alone, without the rest of the host layer.
            ${PROJECT_SOURCE_DIR}/src/host/program_path.cpp)
target_include_directories(rudovad_exporter_parts PUBLIC ${RUDOVAD_EXPORTER_DIR}
                           PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(rudovad_exporter_parts PUBLIC rudovad_library_access rudovad_tools_common
                                                    nlohmann_json::nlohmann_json
                                                    PkgConfig::MICROHTTPD PkgConfig::GNUTLS
                                                    PkgConfig::LIBCRYPT PkgConfig::YAMLCPP
                                                    ZLIB::ZLIB Threads::Threads)
target_compile_definitions(rudovad_exporter_parts PRIVATE
                           RUDOVAD_VERSION="${PROJECT_VERSION}")

add_executable(rudovad-exporter ${RUDOVAD_EXPORTER_DIR}/main.cpp)
target_link_libraries(rudovad-exporter PRIVATE rudovad_exporter_parts)
# Loaded, not linked; but the default path points at the library built beside the program.
add_dependencies(rudovad-exporter rudovad)
install(TARGETS rudovad-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
