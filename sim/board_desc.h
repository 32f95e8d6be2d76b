// What a simulated GPU board holds: register contents, board information blocks, flash.
#pragma once

#include <cstdint>
#include <vector>

namespace rudovad::sim {

struct BoardDesc {
};

}  // namespace rudovad::sim
