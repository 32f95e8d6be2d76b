// The GPUs the library knows, in its order: the order the indexes of the tools count in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rudovad::maintenance {

struct BoardListing {
    std::string bdf;       // DDDD:BB:DD.F
    std::string model;     // "Vestral II (a300)"
    int32_t modelRow = 0;  // row of the model tables
};

// Discovers the GPUs first when none is known yet; empty when there are none.
std::vector<BoardListing> listBoards();

}  // namespace rudovad::maintenance
