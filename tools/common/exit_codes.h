// The exit status scheme shared by every rudovad tool, so scripts can tell a usage mistake from a
// missing right or a missing GPU whichever tool they run.
#pragma once

namespace rudovad::tools {

enum ExitCode : int {
    kExitOk = 0,        // done
    kExitFailure = 1,   // the operation itself failed (or a person declined it)
    kExitUsage = 2,     // bad command line: nothing was done
    kExitNoAccess = 3,  // the library cannot be loaded or cannot work here: a program it needs
                        // is missing, or a right the operation cannot do without
    kExitNoDevice = 4,  // no such GPU, no GPU at all, or no usable document
};

// The text every tool's --help ends with; the man pages and the README say the same.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 done; 1 the operation failed; 2 bad usage (nothing done); 3 the library\n"
    "cannot be loaded, a program it needs is missing, or a right the operation cannot do\n"
    "without is missing; 4 no such GPU, no supported GPU, or no usable document.\n";

}  // namespace rudovad::tools
