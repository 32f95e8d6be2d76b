// rudovad-capture: records what this machine shows librudovad.so into one file that
// rudovad-sim replays, for a problem report from the machine where the problem is.
#include <exception>
#include <iostream>

#include "sim/capture/capture_commands.h"

int main(int argc, char** argv) {
    try {
        return rudovad::sim::captureCommand(argc, argv, "rudovad-capture");
    } catch (const std::exception&) {
        std::cerr << "rudovad-capture: internal error; nothing was written\n";
        return 1;
    }
}
