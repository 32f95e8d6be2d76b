# Pieces every rudovad tool shares: the option parser, the exit status scheme, GPU names on the
# command line, the terminal, the durable file writer. No library code: any tool may link it.
set(RUDOVAD_TOOLS_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(rudovad_tools_common STATIC
            ${RUDOVAD_TOOLS_COMMON_DIR}/command_line.cpp
            ${RUDOVAD_TOOLS_COMMON_DIR}/device_id.cpp
            ${RUDOVAD_TOOLS_COMMON_DIR}/durable_file.cpp
            ${RUDOVAD_TOOLS_COMMON_DIR}/terminal.cpp
            ${RUDOVAD_TOOLS_COMMON_DIR}/access_check.cpp
            ${PROJECT_SOURCE_DIR}/src/common/pci_address.cpp)
target_include_directories(rudovad_tools_common PUBLIC ${RUDOVAD_TOOLS_COMMON_DIR})
# The library's PCI address parser, compiled in: plain text work, no library state.
target_include_directories(rudovad_tools_common PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(rudovad_tools_common PUBLIC
                           RUDOVAD_TOOL_VERSION="${PROJECT_VERSION}")

# The run-time loader of librudovad.so and the document fetch, for every tool that reports what
# the library reports (rudovad-query, exporters): they load the library and link nothing of it.
add_library(rudovad_library_access STATIC
            ${RUDOVAD_TOOLS_COMMON_DIR}/library_loader.cpp
            ${RUDOVAD_TOOLS_COMMON_DIR}/document_fetch.cpp)
target_include_directories(rudovad_library_access PUBLIC ${RUDOVAD_TOOLS_COMMON_DIR}
                                                         ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rudovad_library_access PUBLIC ${CMAKE_DL_LIBS})
target_compile_definitions(rudovad_library_access PRIVATE
                           RUDOVAD_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")

# Why the library sees no GPU or no driver package: the programs it runs, looked up with the
# library's own program search (compiled in: plain path checks, no library state), so that a
# tool says "lspci not found: install pciutils" where the library can only report no GPU.
add_library(rudovad_program_check STATIC
            ${RUDOVAD_TOOLS_COMMON_DIR}/program_check.cpp
            ${PROJECT_SOURCE_DIR}/src/host/program_path.cpp)
target_include_directories(rudovad_program_check PUBLIC ${RUDOVAD_TOOLS_COMMON_DIR}
                                                        ${PROJECT_SOURCE_DIR}/src)
