// The capture commands of rudovad-sim: capture, check-capture, and documents (what the
// check runs inside the replayed machine). Each takes the arguments after its name and
// returns the exit status. The capture is also its own program, rudovad-capture, for the
// machines where the problem is.
#pragma once

#include <string>

namespace rudovad::sim {

// program: how the user called it, for messages and usage ("rudovad-capture",
// "rudovad-sim capture").
int captureCommand(int argc, char** argv, const std::string& program);
int checkCaptureCommand(int argc, char** argv);
int documentsCommand(int argc, char** argv);

}  // namespace rudovad::sim
