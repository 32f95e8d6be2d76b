#include "sim/board_memory.h"

#include <string>

#include "sim/board_contents.h"
#include "sim/firmware.h"

namespace rudovad::sim {

namespace {
constexpr uint32_t kFirmwareFlashOffset = 0x0;
constexpr uint32_t kOptionRomFlashOffset = 0x80000;
}  // namespace

// A working board of the GPU's model: both information blocks, its telemetry and a boot log.
// The telemetry stays as written unless a TelemetryDrift moves it (rudovad-sim does), so two
// documents of one machine are equal byte for byte.
BoardDesc defaultBoardDesc(const GpuDesc& gpu) {
    uint32_t model = modelIndexOf(gpu.deviceId);
    BoardDesc board;
    board.boardInfoBlock0 =
        buildBoardInfoBlock(firmware::BoardRegion::CuInfoBlock, defaultControlItems(model));
    board.boardInfoBlock1 = buildBoardInfoBlock(firmware::BoardRegion::HwInfoBlock,
                                                defaultHardwareItems(model, gpu.bdf));
    // The console's version answer agrees with the version registers.
    Telemetry telemetry = defaultTelemetry(model);
    board.firmware.versionText = "mcufw_v" + std::to_string(telemetry.firmwareMajor) + "." +
                                 std::to_string(telemetry.firmwareMinor) + "." +
                                 std::to_string(telemetry.firmwarePatch & 0x7F);
    board.registers = telemetryRegisters(telemetry);
    // The flash holds the controller firmware and the option ROM of the model as well. The
    // image's tag names the build too, as the registers do (2.4.1.17).
    std::string version = board.firmware.versionText.substr(7) + "." +
                          std::to_string(telemetry.firmwareBuild);  // after "mcufw_v"
    board.flash = {
        {kFirmwareFlashOffset, controllerFirmware(imageTagOfModel(model), version, 0x4000)},
        {kOptionRomFlashOffset, optionRomImage(imageTagOfModel(model), 1, 1, 3, 0x2000)},
    };
    board.firmware.initialLog = {"qorv-mcu boot, firmware " + board.firmware.versionText,
                                 "memory training done", "pcie link up", "board ready"};
    return board;
}

void writeBoardMemory(const std::string& memPath, const MachineDesc& desc) {
    for (const GpuDesc& gpu : desc.gpus) {
        writeBoardContents(
            memPath, {modelIndexOf(gpu.deviceId), {gpu.region0Base, gpu.region1Base}, gpu.board});
    }
}

}  // namespace rudovad::sim
