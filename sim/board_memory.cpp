#include "sim/board_memory.h"

namespace rudovad::sim {

// The board contents are not simulated yet: the regions read as zero.
BoardDesc defaultBoardDesc(const GpuDesc&) { return {}; }
void writeBoardMemory(const std::string&, const MachineDesc&) {}

}  // namespace rudovad::sim
