# rudovad-flash: the service tool, built from the internal library (its maintenance interface
# is not exported from the shared library).
set(RUDOVAD_FLASH_DIR ${CMAKE_CURRENT_SOURCE_DIR}/rudovad-flash)
add_library(rudovad_flash_tool STATIC
            ${RUDOVAD_FLASH_DIR}/backup.cpp
            ${RUDOVAD_FLASH_DIR}/blob_description.cpp
            ${RUDOVAD_FLASH_DIR}/board_commands.cpp
            ${RUDOVAD_FLASH_DIR}/board_hold.cpp
            ${RUDOVAD_FLASH_DIR}/board_steps.cpp
            ${RUDOVAD_FLASH_DIR}/change_commands.cpp
            ${RUDOVAD_FLASH_DIR}/confirmation.cpp
            ${RUDOVAD_FLASH_DIR}/digest.cpp
            ${RUDOVAD_FLASH_DIR}/files.cpp
            ${RUDOVAD_FLASH_DIR}/firmware_version.cpp
            ${RUDOVAD_FLASH_DIR}/fleet.cpp
            ${RUDOVAD_FLASH_DIR}/guarded_change.cpp
            ${RUDOVAD_FLASH_DIR}/held_signals.cpp
            ${RUDOVAD_FLASH_DIR}/offline_commands.cpp
            ${RUDOVAD_FLASH_DIR}/options.cpp
            ${RUDOVAD_FLASH_DIR}/output.cpp
            ${RUDOVAD_FLASH_DIR}/request.cpp
            ${RUDOVAD_FLASH_DIR}/state_dir.cpp)
target_include_directories(rudovad_flash_tool PUBLIC ${RUDOVAD_FLASH_DIR})
# libcrypto (OpenSSL's EVP) computes the SHA-256 of images and backups.
if(NOT TARGET PkgConfig::LIBCRYPTO)
  pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()
target_link_libraries(rudovad_flash_tool PUBLIC rudovad_core rudovad_tools_common rudovad_library_access
                                               PkgConfig::LIBCRYPTO Threads::Threads)

add_executable(rudovad-flash ${RUDOVAD_FLASH_DIR}/main.cpp)
target_link_libraries(rudovad-flash PRIVATE rudovad_flash_tool)
install(TARGETS rudovad-flash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
