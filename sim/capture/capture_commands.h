// The capture commands of rudovad-sim: capture, check-capture, and documents (what the
// check runs inside the replayed machine). Each takes the arguments after its name and
// returns the exit status.
#pragma once

namespace rudovad::sim {

int captureCommand(int argc, char** argv);
int checkCaptureCommand(int argc, char** argv);
int documentsCommand(int argc, char** argv);

}  // namespace rudovad::sim
