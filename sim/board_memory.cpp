#include "sim/board_memory.h"

#include "sim/firmware.h"

namespace rudovad::sim {

// Minimal contents: registers and information blocks read as zero until a description fills
// them.
BoardDesc defaultBoardDesc(const GpuDesc&) {
    return {};
}

void writeBoardMemory(const std::string& memPath, const MachineDesc& desc) {
    for (const GpuDesc& gpu : desc.gpus) {
        writeBoardContents(
            memPath, {modelIndexOf(gpu.deviceId), {gpu.region0Base, gpu.region1Base}, gpu.board});
    }
}

}  // namespace rudovad::sim
