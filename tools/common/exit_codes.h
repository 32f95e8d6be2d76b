// The exit status scheme shared by every rudovad tool, so scripts can tell a usage mistake from a
// missing right or a missing GPU whichever tool they run.
#pragma once

namespace rudovad::tools {

enum ExitCode : int {
    kExitOk = 0,        // done
    kExitFailure = 1,   // the operation itself failed (or a person declined it)
    kExitUsage = 2,     // bad command line: nothing was done
    kExitNoAccess = 3,  // the library cannot be loaded, or a right the operation needs is missing
    kExitNoDevice = 4,  // no such GPU, no GPU at all, or no usable document
};

// The text every tool's --help ends with.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 done; 1 the operation failed; 2 bad usage (nothing done); 3 the library\n"
    "cannot be loaded or a needed right is missing; 4 no such GPU, no GPU, or no usable "
    "document.\n";

}  // namespace rudovad::tools
