# SPDX-License-Identifier: MIT
# Install-time step: writes rudovad.pc for the prefix being installed to. Under /usr its prefix
# is plain /usr, so pkg-config sees /usr/include and /usr/lib/<multiarch> as the system's own and
# leaves them out of the flags; anywhere else it is found from the file's own place
# (${pcfiledir}/../../..), so a tree still works after it is moved.
# Set by the caller: RUDOVAD_PC_TEMPLATE, RUDOVAD_PC_DESTINATION (relative to the prefix) and
# RUDOVAD_PC_PREFIX_FROM_PCFILEDIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(RUDOVAD_PC_PREFIX "/usr")
else()
  set(RUDOVAD_PC_PREFIX "\${pcfiledir}/${RUDOVAD_PC_PREFIX_FROM_PCFILEDIR}")
endif()
file(READ "${RUDOVAD_PC_TEMPLATE}" pc_text)
string(REPLACE "%RUDOVAD_PC_PREFIX%" "${RUDOVAD_PC_PREFIX}" pc_text "${pc_text}")
set(pc_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RUDOVAD_PC_DESTINATION}/rudovad.pc")
message(STATUS "Installing: ${pc_file}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RUDOVAD_PC_DESTINATION}")
file(WRITE "${pc_file}" "${pc_text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
